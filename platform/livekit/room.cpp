#include "platform/livekit/room.hpp"

#include <utility>

#include "morv_core/errors.hpp"

namespace platform::livekit {

namespace {

// Joining needs LiveKit's signalling protocol and WebRTC media, which no
// binding of this build speaks yet; every other call is harmless.
class UnboundRoom : public Room, public LocalParticipant {
 public:
  boost::asio::awaitable<void> connect(std::string, morv_core::SecretString) override {
    throw morv_core::NotImplementedError(
        "Joining a LiveKit room is not provided by this build: it has no binding of LiveKit's "
        "signalling and WebRTC media. Pass a room factory of your own to the session.");
    co_return;
  }
  boost::asio::awaitable<void> disconnect() override { co_return; }
  LocalParticipant& local_participant() override { return *this; }
  void on(std::string_view event, TrackSubscribedHandler) override {
    if (event != kTrackSubscribed) {
      throw morv_core::ValueError("Unknown room event: " + std::string(event));
    }
  }
  void register_text_stream_handler(std::string, TextStreamHandler) override {}

  std::string identity() const override { return ""; }
  boost::asio::awaitable<TrackPublication> publish_track(LocalAudioTrack,
                                                         TrackPublishOptions) override {
    throw morv_core::NotImplementedError("A LiveKit room that never joined cannot publish");
    co_return TrackPublication{};
  }
};

}  // namespace

LocalAudioTrack LocalAudioTrack::create_audio_track(std::string name,
                                                    std::shared_ptr<AudioSource> source) {
  return LocalAudioTrack{std::move(name), std::move(source)};
}

std::unique_ptr<Room> make_room() {
  return std::make_unique<UnboundRoom>();
}

}  // namespace platform::livekit
