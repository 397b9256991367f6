/*
 * Declares an OpenAI client and supplies file bytes in a string.
 */
#pragma once

#include "platform/openai/client.hpp"

extern platform::openai::AsyncOpenAI client;
namespace http = platform::http;
inline std::string bytes;
