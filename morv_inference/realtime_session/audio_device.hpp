// Sound devices behind a small interface, so that the Windows streamers run
// against PortAudio in use and against a scripted stream in tests.
//
// An input stream calls its callback on the audio library's thread with each
// block of 32-bit float samples (frames x channels, interleaved); `stop`
// returns only when no callback runs any more. An output stream takes 16-bit
// samples through a blocking `write`. Failures of the audio library are
// RuntimeError "PortAudio error: <text>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace morv_inference::realtime_session {

using InputBlockCallback = std::function<void(std::span<const float> samples, int channels)>;

class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual void start() = 0;
  virtual bool is_active() = 0;
  virtual void stop() = 0;
  virtual void close() = 0;
};

class AudioOutputStream : public AudioStream {
 public:
  // Blocks until the device has taken every sample.
  virtual void write(std::span<const std::int16_t> samples) = 0;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // The default input device, float samples, the library's block size.
  virtual std::unique_ptr<AudioStream> open_input(int sample_rate, int channels,
                                                  InputBlockCallback callback) = 0;
  // The default output device, 16-bit samples, blocking writes.
  virtual std::unique_ptr<AudioOutputStream> open_output(int sample_rate, int channels) = 0;
};

// PortAudio, initialised on first use; RuntimeError when it cannot start.
std::shared_ptr<AudioBackend> portaudio_backend();

}  // namespace morv_inference::realtime_session
