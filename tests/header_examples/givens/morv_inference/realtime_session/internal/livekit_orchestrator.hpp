/*
 * Borrows a LiveKit room by reference, so the examples do not own it.
 */
#pragma once

#include "platform/livekit/room.hpp"
#include "tests/header_examples/realtime_conversation.hpp"

extern platform::livekit::Room& room;
