#pragma once

#include "platform/openai/client.hpp"

extern platform::openai::AsyncOpenAI client;
inline platform::openai::ChatArguments arguments;
// What the application does with the text and the usage.
inline void print(const std::string&) {}
inline void record(const Json&) {}
