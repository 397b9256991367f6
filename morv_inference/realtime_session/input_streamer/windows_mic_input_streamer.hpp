// [BETA] A Windows microphone input streamer that reads the input audio from
// the microphone, through PortAudio.
//
// `stream_input` opens the default input device (16 kHz mono, 32-bit float)
// and, while the stream runs, checks for termination every 0.1 s. Each block
// the device delivers is converted on the audio thread to 16-bit samples
// (times 32767, clipped to the 16-bit range, truncated toward zero) and
// handed to the session's event loop, which puts it on the input queue as an
// input audio event ("mime_type": "audio/pcm"). The stream is stopped and
// closed on every way out; `close` then lets go of the loop and runs the base
// close. Constructing it elsewhere than on Windows throws OSError.
//
// The audio library and the platform are passed in, so the streamer also
// runs, for tests, against a scripted stream on any platform:
//   WindowsMicInputStreamer mic(my_backend, "win32");
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "morv_inference/realtime_session/audio_device.hpp"
#include "morv_inference/realtime_session/input_streamer/input_streamer.hpp"

namespace morv_inference::realtime_session::input_streamer {

inline constexpr int PCM_16_MAX = 32767;

// `samples` times 32767 as 16-bit little-endian bytes, clipped and truncated.
schema::RealtimeBytes float_to_pcm16(std::span<const float> samples);

class WindowsMicInputStreamer : public BaseInputStreamer {
 public:
  // Without a backend, PortAudio is loaded by `stream_input`.
  explicit WindowsMicInputStreamer(std::shared_ptr<AudioBackend> backend = nullptr,
                                   std::optional<std::string_view> platform = std::nullopt);
  ~WindowsMicInputStreamer() override;

  boost::asio::awaitable<void> stream_input() override;
  boost::asio::awaitable<void> close() override;
  std::string class_name() const override { return "WindowsMicInputStreamer"; }

  std::shared_ptr<AudioStream> stream;

 protected:
  // On the audio library's thread: one block of interleaved float samples.
  void _audio_callback(std::span<const float> indata, int channels);

 private:
  struct Target {
    std::optional<boost::asio::any_io_executor> loop;
    std::shared_ptr<schema::RealtimeEventQueue> queue;
  };

  std::shared_ptr<AudioBackend> backend_;
  std::mutex target_mutex_;
  Target target_;
};

}  // namespace morv_inference::realtime_session::input_streamer
