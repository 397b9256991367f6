// [BETA] A Linux microphone input streamer that reads the input audio from
// the microphone.
//
// `stream_input` starts `arecord` (ALSA's default capture device, 16-bit
// little-endian mono 16 kHz raw on its standard output) and puts each read
// of at most 3200 bytes (0.1 s) on the input queue as an input audio event
// ("mime_type": "audio/pcm"). It stops by cancellation when the session
// terminates; it throws RuntimeError when the recorder's output ends, since
// a microphone that delivers nothing more cannot go on. `close` stops the
// recorder (SIGTERM), reaps it and then runs the base close, also when
// stopping fails. Constructing it elsewhere than on Linux throws OSError.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "morv_inference/realtime_session/input_streamer/input_streamer.hpp"

namespace morv_inference::realtime_session::internal {
class ChildProcess;
}

namespace morv_inference::realtime_session::input_streamer {

// "arecord -f S16_LE -c 1 -r 16000 -t raw -".
const std::vector<std::string>& RECORD_CMD();
// SAMPLE_RATE x CHANNELS x CHUNK_DURATION x BYTES_PER_SAMPLE = 3200.
extern const int CHUNK_SIZE;

class LinuxMicInputStreamer : public BaseInputStreamer {
 public:
  LinuxMicInputStreamer();
  ~LinuxMicInputStreamer() override;

  boost::asio::awaitable<void> stream_input() override;
  boost::asio::awaitable<void> close() override;
  std::string class_name() const override { return "LinuxMicInputStreamer"; }

  // The recorder of the last `stream_input`; kept after `close`.
  std::shared_ptr<internal::ChildProcess> record_process;

 protected:
  // Run by the constructor; a subclass names itself in the platform error.
  void check_platform() const;
};

}  // namespace morv_inference::realtime_session::input_streamer
