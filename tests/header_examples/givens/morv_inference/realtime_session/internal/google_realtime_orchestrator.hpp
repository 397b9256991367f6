/*
 * Borrows a live session by reference, beside the shared conversation parts.
 */
#pragma once

#include "platform/google_genai/live.hpp"
#include "tests/header_examples/realtime_conversation.hpp"

extern platform::google_genai::LiveSession& live;
