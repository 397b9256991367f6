/*
 * Opens and drives PortAudio's default devices behind the audio interfaces. Input is pushed:
 * PortAudio calls a static function with each block, which passes it on to the stored callback.
 * Output is pulled along by the caller through blocking writes and has no callback. Both
 * directions share one template that owns the stream handle, where null means closed. The backend
 * is handed out only after the library has been initialised, which has to come before a stream is
 * opened.
 */
#include "morv_inference/realtime_session/audio_device.hpp"

#include <portaudio.h>

#include <mutex>
#include <string>
#include <utility>

#include "morv_core/errors.hpp"

namespace morv_inference::realtime_session {

namespace {

// PortAudio's errors are negative. Zero and positive codes can be results, such as the 1 of an
// active stream, and pass.
void check(PaError code) {
  if (code < 0) {
    throw morv_core::RuntimeError(std::string("PortAudio error: ") + Pa_GetErrorText(code));
  }
}

// The stream operations PortAudio gives both directions.
template <typename Interface>
class PortAudioStream : public Interface {
 public:
  void start() override { check(Pa_StartStream(stream_)); }
  bool is_active() override {
    if (stream_ == nullptr) {
      return false;
    }
    const PaError state = Pa_IsStreamActive(stream_);
    check(state);
    return state == 1;
  }
  void stop() override {
    // PortAudio reports an error when a stopped stream is stopped again, so this test makes a
    // repeated `stop`, or one before `start`, do nothing.
    if (stream_ != nullptr && Pa_IsStreamStopped(stream_) == 0) {
      check(Pa_StopStream(stream_));
    }
  }
  void close() override {
    if (stream_ != nullptr) {
      // The handle is cleared before the result is checked: if closing fails and `check` throws,
      // the destructor finds null and does not close the same stream twice.
      check(Pa_CloseStream(std::exchange(stream_, nullptr)));
    }
  }

 protected:
  // Closing stops the callbacks; done by the derived destructors, before the
  // callback they call goes away.
  void close_quietly() noexcept {
    // The result is dropped because this runs in destructors, which must not throw.
    if (stream_ != nullptr) {
      Pa_CloseStream(std::exchange(stream_, nullptr));
    }
  }

  PaStream* stream_ = nullptr;
};

class PortAudioInput final : public PortAudioStream<AudioStream> {
 public:
  PortAudioInput(int sample_rate, int channels, InputBlockCallback callback)
      : channels_(channels), callback_(std::move(callback)) {
    // `this` is the callback's user data, so the object must stay at its address while the stream
    // is open. `callback_` is already set when the stream opens. The block size is left to
    // PortAudio, so blocks may differ in length.
    check(Pa_OpenDefaultStream(&stream_, channels, 0, paFloat32, sample_rate,
                               paFramesPerBufferUnspecified, &PortAudioInput::on_block, this));
  }
  ~PortAudioInput() override { close_quietly(); }

 private:
  static int on_block(const void* input, void*, unsigned long frames,
                      const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
    auto* stream = static_cast<PortAudioInput*>(self);
    const auto* samples = static_cast<const float*>(input);
    if (samples != nullptr) {
      // PortAudio counts frames, the span counts samples: 160 frames of 2 channels are 320 floats.
      stream->callback_(std::span<const float>(samples, frames * stream->channels_),
                        stream->channels_);
    }
    return paContinue;
  }

  int channels_;
  InputBlockCallback callback_;
};

class PortAudioOutput final : public PortAudioStream<AudioOutputStream> {
 public:
  PortAudioOutput(int sample_rate, int channels) : channels_(channels) {
    check(Pa_OpenDefaultStream(&stream_, 0, channels, paInt16, sample_rate,
                               paFramesPerBufferUnspecified, nullptr, nullptr));
  }
  ~PortAudioOutput() override { close_quietly(); }

  void write(std::span<const std::int16_t> samples) override {
    if (stream_ == nullptr) {
      throw morv_core::RuntimeError("PortAudio error: the stream is closed");
    }
    // The length is given in frames: 480 samples on 2 channels are 240 frames. Callers pass whole
    // frames, as the division drops an incomplete last one.
    check(Pa_WriteStream(stream_, samples.data(), samples.size() / channels_));
  }

 private:
  unsigned long channels_;
};

class PortAudioBackend final : public AudioBackend {
 public:
  std::unique_ptr<AudioStream> open_input(int sample_rate, int channels,
                                          InputBlockCallback callback) override {
    return std::make_unique<PortAudioInput>(sample_rate, channels, std::move(callback));
  }
  std::unique_ptr<AudioOutputStream> open_output(int sample_rate, int channels) override {
    return std::make_unique<PortAudioOutput>(sample_rate, channels);
  }
};

}  // namespace

std::shared_ptr<AudioBackend> portaudio_backend() {
  // Initialised once for the process and never terminated: streams may be
  // open until the very end.
  static std::once_flag once;
  static PaError initialised = paNoError;
  // The result is kept beside the flag, so a failed initialisation is not tried again: later calls
  // throw the same error from `check`.
  std::call_once(once, [] { initialised = Pa_Initialize(); });
  check(initialised);
  static const auto backend = std::make_shared<PortAudioBackend>();
  return backend;
}

}  // namespace morv_inference::realtime_session
