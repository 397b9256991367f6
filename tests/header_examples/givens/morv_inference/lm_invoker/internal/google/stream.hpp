/*
 * Declares a client reference without defining it, and default JSON `contents` beside it.
 */
#pragma once

#include "platform/google_genai/client.hpp"
#include "platform/google_genai/models.hpp"
#include "tests/header_examples/lm_translator.hpp"

extern platform::google_genai::Client& client;
inline Json contents;
