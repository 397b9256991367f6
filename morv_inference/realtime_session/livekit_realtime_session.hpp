// [BETA] A realtime conversation through a LiveKit room.
//
// The session joins the room as one participant, with an access token it
// signs itself (HS256 with the API secret; the identity as subject and a
// grant to join that one room). It publishes the input streamers' audio as
// the microphone track "input_audio" and hands the far side's audio (noise
// frames dropped, brought to 24 kHz) and the room's transcriptions to the
// output streamers. Text and image input are not supported.
//
//   LiveKitRealtimeSession session("wss://example.livekit.cloud", "APIkey", "secret",
//                                  "support-room", "caller-1");
//   InputStreamers inputs{microphone};
//   OutputStreamers outputs{speaker};
//   co_await session.start(inputs, outputs);
//
// The API key and secret fall back to LIVEKIT_API_KEY and LIVEKIT_API_SECRET
// (an empty value counts as none; ValueError "If `api_key` is not provided,
// the `LIVEKIT_API_KEY` environment variable must be set." otherwise). A room
// name or identity left out, or empty, is a fresh random UUID, kept for every
// attempt of this session. The URL, the API key, the room name and the
// identity must be UTF-8 text: ValueError names the one that is not. The
// secret is never logged or shown.
//
// Each attempt makes a new room from `room_factory` and a new token. The
// conversation ends on a `TERMINATION` activity or when the attempt is
// cancelled: the room is left, "Conversation ended successfully." is logged
// and `start` returns. Any other failure (joining, setting the room up, a
// streamer, a track or stream task) also leaves the room, then reaches the
// caller unlogged.
//
// The default room factory's rooms run on LiveKit's client core
// (liblivekit_ffi, loaded at run time: platform/livekit/room.hpp). A room the
// server closes, or a connection LiveKit gives up, ends the attempt with
// ConnectionError "The LiveKit room was closed: <reason>" (inside the
// conversation's ExceptionGroup), which the retry policy sees.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "morv_core/retry.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_inference/realtime_session/realtime_session.hpp"
#include "platform/livekit/room.hpp"

namespace morv_inference::realtime_session {

class LiveKitRealtimeSession : public BaseRealtimeSession {
 public:
  // Logs the beta notice, raises ImportError when LiveKit's client core does
  // not load or the resampler is left out of this build, then resolves the
  // credentials.
  explicit LiveKitRealtimeSession(
      std::string url, std::optional<std::string> api_key = std::nullopt,
      std::optional<std::string> api_secret = std::nullopt,
      std::optional<std::string> room_name = std::nullopt,
      std::optional<std::string> identity = std::nullopt,
      std::optional<morv_core::RetryConfig> retry_config = std::nullopt,
      platform::livekit::RoomFactory room_factory = platform::livekit::make_room);

  const std::string url;
  const std::string api_key;
  const morv_core::SecretString api_secret;
  const std::string room_name;
  const std::string identity;

  // The argument when non-empty, else the environment variable when set and
  // non-empty; ValueError otherwise.
  static std::string _validate_credential(const std::optional<std::string>& credential,
                                          const std::string& param_name,
                                          const std::string& var_name);
  // A newly signed token admitting `identity` to `room_name`.
  std::string _generate_token() const;

 protected:
  boost::asio::awaitable<void> _start(InputStreamers input_streamers,
                                      OutputStreamers output_streamers,
                                      std::shared_ptr<schema::RealtimeState> state) override;

 private:
  platform::livekit::RoomFactory room_factory_;
};

}  // namespace morv_inference::realtime_session
