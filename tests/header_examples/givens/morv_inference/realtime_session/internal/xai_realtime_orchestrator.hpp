/*
 * Borrows an xAI realtime connection and supplies default-constructed audio rates.
 */
#pragma once

#include "tests/header_examples/realtime_conversation.hpp"

extern platform::xai::RealtimeConnection& ws;
inline XAIAudioRates rates;
