/*
 * Borrows an xAI client by reference, so including this header constructs none.
 */
#pragma once

#include "platform/xai/client.hpp"
#include "tests/header_examples/lm_translator.hpp"

extern platform::xai::AsyncClient& client;
