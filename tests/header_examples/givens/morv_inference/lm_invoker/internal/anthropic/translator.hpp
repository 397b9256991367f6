/*
 * Declares `client` as an extern reference, so this file constructs no client itself.
 */
#pragma once

#include "platform/anthropic/client.hpp"
#include "tests/header_examples/lm_translator.hpp"

extern platform::anthropic::AsyncAnthropic& client;
