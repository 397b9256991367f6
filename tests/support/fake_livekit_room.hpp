// A LiveKit room for tests, in process: it checks the session's token with
// the API secret it is given, records what the session does in the room,
// and plays the far side from a script: remote tracks subscribed and
// transcription streams opened once the session's handlers are registered,
// delivered from a thread of its own as a real binding would.
//
//   auto log = std::make_shared<FakeRoomLog>();
//   FakeRoomScript script;
//   script.api_secret = "secret";
//   script.tracks.push_back(fake_audio_track("TR_a", {frame, ...}));
//   script.texts.push_back(fake_text_stream("agent", {"Hel", "lo"}));
//   LiveKitRealtimeSession session(url, "key", "secret", "room", "me", {},
//                                  fake_livekit_rooms(log, script));
//   ... log->calls: "connect", "publish input_audio as microphone", ...,
//   "disconnect"; log->source holds the frames the session captured.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "platform/livekit/room.hpp"

namespace morv_test {

struct FakeRemoteTrack {
  std::string sid;
  platform::livekit::TrackKind kind = platform::livekit::TrackKind::kAudio;
  std::string participant = "agent";
  std::vector<platform::livekit::AudioFrame> frames;
};

struct FakeTextStream {
  std::string identity = "agent";
  std::map<std::string, std::string> attributes;
  std::vector<std::string> chunks;
  // Reading past the chunks raises this instead of ending the stream.
  std::optional<std::string> failure;
};

FakeRemoteTrack fake_audio_track(std::string sid,
                                 std::vector<platform::livekit::AudioFrame> frames);
FakeTextStream fake_text_stream(std::string identity, std::vector<std::string> chunks,
                                std::map<std::string, std::string> attributes = {});

struct FakeRoomScript {
  std::string api_secret;
  std::vector<FakeRemoteTrack> tracks;
  std::vector<FakeTextStream> texts;
  bool refuse_connect = false;
  bool refuse_publish = false;
  // The room ends from the server's side with this reason once the session
  // waits for that.
  std::optional<std::string> close_reason;
};

// What the session did, across every room the factory made.
struct FakeRoomLog {
  std::vector<std::string> calls() const;
  std::vector<std::string> tokens() const;
  // The claims of the last token, as verified.
  morv_core::Json claims() const;
  std::shared_ptr<platform::livekit::AudioSource> source() const;

  mutable std::mutex mutex;
  std::vector<std::string> call_list;
  std::vector<std::string> token_list;
  morv_core::Json last_claims;
  std::shared_ptr<platform::livekit::AudioSource> published_source;
};

platform::livekit::RoomFactory fake_livekit_rooms(std::shared_ptr<FakeRoomLog> log,
                                                  FakeRoomScript script);

}  // namespace morv_test
