// How the xAI voice protocol carries audio: the PCM rates a session object
// declares and the payload of an audio delta.
//
//   int rate = xai_declared_pcm_rate(session, "input");   // 16000, 24000, ...
//   std::optional<std::string> pcm = xai_decode_audio_payload(event["delta"]);
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"

namespace morv_inference::realtime_session::internal {

// The service's rate when a session object declares none.
inline constexpr int kXaiDefaultAudioRate = 24000;

// The PCM rate a session object declares for "input" or "output" (its
// "audio"."<direction>"."format"."rate"), the service's default when it
// declares none. ValueError for a declared format other than "audio/pcm" or a
// rate that is not a positive whole number: the streamers speak 16-bit PCM only.
int xai_declared_pcm_rate(const morv_core::Json& session, std::string_view direction);

// An audio delta's payload as bytes: nothing for an empty or false value,
// the strict standard base64 reading of its text otherwise (a value that is
// not text is read in its printed form); nullopt when that is not base64.
std::optional<std::string> xai_decode_audio_payload(const morv_core::Json& encoded);

}  // namespace morv_inference::realtime_session::internal
