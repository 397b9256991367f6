/*
 * Declares an OpenAI client and supplies a file identifier for the vector store examples.
 */
#pragma once

#include "platform/openai/client.hpp"

extern platform::openai::AsyncOpenAI client;
inline std::string file_id;
