// Defines the wire constants of the LiveKit realtime session: the names it
// uses in the room and the scale between 16-bit samples and floats.
#pragma once

#include <string_view>

namespace morv_inference::realtime_session::wire::livekit {

// Defines valid keys in LiveKit Realtime Session.
struct Key {
  static constexpr std::string_view INPUT_AUDIO = "input_audio";
  static constexpr std::string_view LK_TRANSCRIPTION = "lk.transcription";
  static constexpr std::string_view LK_TRANSCRIPTION_FINAL = "lk.transcription_final";
  static constexpr std::string_view TRACK_SUBSCRIBED = "track_subscribed";
  static constexpr std::string_view TRUE = "true";
};

// 32768, not 32767: samples map onto [-1, 1).
inline constexpr double PCM16_MAX_ABS_VALUE = 32768.0;

}  // namespace morv_inference::realtime_session::wire::livekit
