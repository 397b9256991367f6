/*
 * Declares an OpenAI client and supplies separate JSON for input and questions.
 */
#pragma once

#include "platform/openai/client.hpp"

extern platform::openai::AsyncOpenAI client;
inline Json input, questions;
