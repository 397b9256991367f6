/*
 * Adds a JSON body and borrows an OpenAI client by reference, without owning it.
 */
#pragma once

#include "platform/openai/client.hpp"
#include "platform/openai/events.hpp"
#include "platform/openai/responses.hpp"
#include "tests/header_examples/lm_translator.hpp"

inline Json body;
extern platform::openai::AsyncOpenAI& client;
