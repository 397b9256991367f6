/*
 * Declares an Anthropic client and supplies JSON for a batch's requests.
 */
#pragma once

#include "platform/anthropic/client.hpp"

extern platform::anthropic::AsyncAnthropic client;
inline Json requests;
