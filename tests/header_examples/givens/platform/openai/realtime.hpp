/*
 * Declares a read-only secret key and supplies a string for base64-encoded audio.
 */
#pragma once

#include "platform/realtime_event_reader.hpp"

extern const morv_core::SecretString key;
inline std::string base64_of_pcm24k;
