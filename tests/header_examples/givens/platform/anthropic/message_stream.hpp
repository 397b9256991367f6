#pragma once

#include "platform/anthropic/client.hpp"

extern platform::anthropic::AsyncAnthropic client;
inline Json params;
// What the application does with what arrives.
inline void print(const std::string&) {}
inline void use(const Json&) {}
