/*
 * `client` is an extern reference, which lets examples name a client without constructing one.
 */
#pragma once

#include "platform/anthropic/client.hpp"
#include "platform/anthropic/messages.hpp"
#include "tests/header_examples/lm_translator.hpp"

extern platform::anthropic::AsyncAnthropic& client;
