// [BETA] A Windows speaker output streamer that plays the output audio
// through the speakers, with PortAudio.
//
// `initialize` (Windows only: OSError elsewhere) loads the audio library,
// runs the base initialisation, then opens and starts the default output
// device at 24 kHz mono with 16-bit samples. `handle` writes each audio
// event's samples on a worker thread, waits for the write, then pauses
// 0.01 s; other events are ignored. An odd byte count is a ValueError; a
// failed write is an error of the audio library (the session ends with it
// rather than going on silently). `close` waits for a write still running,
// then stops and closes the stream, swallowing their errors, and runs the
// base close.
//
// The audio library and the platform are passed in, as for the microphone:
//   WindowsSpeakerOutputStreamer speaker(my_backend, "win32");
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/async_sync.hpp"
#include "morv_inference/realtime_session/audio_device.hpp"
#include "morv_inference/realtime_session/output_streamer/output_streamer.hpp"

namespace morv_inference::realtime_session::output_streamer {

class WindowsSpeakerOutputStreamer : public BaseOutputStreamer {
 public:
  explicit WindowsSpeakerOutputStreamer(std::shared_ptr<AudioBackend> backend = nullptr,
                                        std::optional<std::string_view> platform = std::nullopt);

  boost::asio::awaitable<void> initialize(std::shared_ptr<schema::RealtimeState> state) override;
  boost::asio::awaitable<void> handle(const schema::RealtimeEvent& event) override;
  boost::asio::awaitable<void> close() override;
  std::string class_name() const override { return "WindowsSpeakerOutputStreamer"; }

  std::shared_ptr<AudioOutputStream> stream;

 private:
  std::shared_ptr<AudioBackend> backend_;
  std::string platform_;
  // Held while a write runs, so that `close` never closes a stream in use.
  morv_core::AsyncMutex writing_;
};

}  // namespace morv_inference::realtime_session::output_streamer
