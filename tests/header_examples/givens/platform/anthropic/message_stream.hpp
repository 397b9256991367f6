#pragma once

#include "platform/anthropic/client.hpp"

extern platform::anthropic::AsyncAnthropic client;
inline Json params;
// What the application does with what arrives.
inline void print(std::string_view) {}
inline void use(const Json&) {}
