#pragma once

#include "platform/openai/client.hpp"

extern platform::openai::AsyncOpenAI client;
inline Json params;
// What the application does with what arrives.
inline void print(std::string_view) {}
inline void use(const Json&) {}
