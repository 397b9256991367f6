/*
 * Supplies a PCM byte container for the audio event examples.
 */
#pragma once

inline morv_inference::realtime_session::schema::RealtimeBytes pcm;
