/*
 * Borrows a Pipecat frame connection by reference, alongside the shared conversation parts.
 */
#pragma once

#include "tests/header_examples/realtime_conversation.hpp"

extern platform::pipecat::FrameConnection& agent;
