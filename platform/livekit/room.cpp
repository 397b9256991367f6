#include "platform/livekit/room.hpp"

#include <utility>

#include "morv_core/async_sync.hpp"
#include "morv_core/errors.hpp"
#include "platform/livekit/internal/ffi_library.hpp"

#if MORV_LIVEKIT_FFI
#include "platform/livekit/internal/ffi_client.hpp"
#include "platform/livekit/internal/ffi_room.hpp"
#endif

namespace platform::livekit {

namespace {

// Why joining cannot work: this build holds no binding (the library was
// configured without the wheel, a fault of the build, not of the machine),
// or the client core does not load here (the loader says what it tried).
std::string unbound_reason() {
#if MORV_LIVEKIT_FFI
  return internal::ffi_library().error;
#else
  return "this copy of morv_inference was built without LiveKit's binding (its build found no "
         "livekit wheel: scripts/install-livekit in its source tree, then build it again).";
#endif
}

// Joining needs LiveKit's client core, which this build or this machine
// lacks; every other call is harmless.
class UnboundRoom : public Room, public LocalParticipant {
 public:
  boost::asio::awaitable<void> connect(std::string, morv_core::SecretString) override {
    throw morv_core::NotImplementedError(
        "Joining a LiveKit room needs LiveKit's client core: " + unbound_reason() +
        " Or pass a room factory of your own to the session.");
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
  boost::asio::awaitable<std::string> wait_until_closed() override {
    // A room that never joined never closes.
    co_await never_closed_.wait();
    co_return std::string();
  }

  std::string identity() const override { return ""; }
  boost::asio::awaitable<TrackPublication> publish_track(LocalAudioTrack,
                                                         TrackPublishOptions) override {
    throw morv_core::NotImplementedError("A LiveKit room that never joined cannot publish");
    co_return TrackPublication{};
  }

 private:
  morv_core::AsyncEvent never_closed_;
};

}  // namespace

LocalAudioTrack LocalAudioTrack::create_audio_track(std::string name,
                                                    std::shared_ptr<AudioSource> source) {
  return LocalAudioTrack{std::move(name), std::move(source)};
}

std::unique_ptr<Room> make_room() {
#if MORV_LIVEKIT_FFI
  if (livekit_library_loads()) {
    return internal::make_ffi_room();
  }
#endif
  return std::make_unique<UnboundRoom>();
}

bool livekit_library_loads() {
  return morv_optional_package_probe_livekit();
}

}  // namespace platform::livekit
