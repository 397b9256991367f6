/*
 * Borrows an OpenAI client by reference, so including this header creates none.
 */
#pragma once

#include "platform/openai/client.hpp"
#include "tests/header_examples/lm_translator.hpp"

extern platform::openai::AsyncOpenAI& client;
