/*
 * Declares an Anthropic client without constructing it, and supplies a byte string.
 */
#pragma once

#include "platform/anthropic/client.hpp"

extern platform::anthropic::AsyncAnthropic client;
namespace http = platform::http;
inline std::string bytes;
