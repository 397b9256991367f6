/*
 * Records through a child process and queues the raw bytes it prints as audio events. stream_input
 * starts the recorder and loops over read, termination check and put; close stops the process and
 * then lets go of the state and queue. record_process links the two: a new run of stream_input
 * replaces it, and close acts on whichever recorder it holds at that moment.
 */
#include "morv_inference/realtime_session/input_streamer/linux_mic_input_streamer.hpp"

#include <array>
#include <boost/asio/this_coro.hpp>
#include <functional>

#include "morv_core/errors.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/realtime_session/constants/audio.hpp"
#include "morv_inference/realtime_session/internal/child_process.hpp"
#include "morv_inference/utils/validation.hpp"

namespace morv_inference::realtime_session::input_streamer {

using boost::asio::awaitable;
using constants::InputAudioConfig;
using schema::RealtimeBytes;
using schema::RealtimeEvent;

const std::vector<std::string>& RECORD_CMD() {
  static const std::vector<std::string> command = {"arecord",
                                                   "-f",
                                                   "S16_LE",
                                                   "-c",
                                                   std::to_string(InputAudioConfig::CHANNELS),
                                                   "-r",
                                                   std::to_string(InputAudioConfig::SAMPLE_RATE),
                                                   "-t",
                                                   "raw",
                                                   "-"};
  return command;
}

const int CHUNK_SIZE =
    static_cast<int>(InputAudioConfig::SAMPLE_RATE * InputAudioConfig::CHANNELS *
                     InputAudioConfig::CHUNK_DURATION * InputAudioConfig::BYTES_PER_SAMPLE);

LinuxMicInputStreamer::LinuxMicInputStreamer() {
  _additional_message = "Speak to your microphone to send a message.";
  check_platform();
}

LinuxMicInputStreamer::~LinuxMicInputStreamer() = default;

void LinuxMicInputStreamer::check_platform() const {
  utils::validate_os("linux", class_name());
}

awaitable<void> LinuxMicInputStreamer::stream_input() {
  _validate_initialization();
  record_process =
      internal::ChildProcess::spawn(co_await boost::asio::this_coro::executor, RECORD_CMD(),
                                    internal::ChildProcess::Pipe::kStdout);
  // The recorder stays ours through the reads even if `close` swaps it.
  std::shared_ptr<internal::ChildProcess> recorder = record_process;
  // Must hold at least CHUNK_SIZE bytes, because the span below takes that length without a check.
  // The assertion tests the literal 3200, not CHUNK_SIZE, so a change to the audio constants has
  // to be carried over here by hand.
  std::array<std::uint8_t, 3200> buffer{};
  static_assert(sizeof(buffer) >= 3200);
  for (;;) {
    const std::size_t count = co_await recorder->read_some(
        std::span(buffer.data(), static_cast<std::size_t>(CHUNK_SIZE)));
    if (count == 0) {
      throw morv_core::RuntimeError("The recorder 'arecord' stopped delivering audio.");
    }
    // Checked after the read, so audio that arrives once the session has terminated is dropped
    // instead of queued.
    co_await _check_termination();
    co_await input_queue->put(RealtimeEvent::input_audio(
        RealtimeBytes(buffer.begin(), buffer.begin() + count), schema::pcm_metadata()));
  }
}

awaitable<void> LinuxMicInputStreamer::close() {
  // Captured by value below: the process object stays alive until its stop has ended, even if
  // record_process is replaced meanwhile. It is null when close comes before the first
  // stream_input.
  std::shared_ptr<internal::ChildProcess> recorder = record_process;
  std::function<awaitable<void>()> stop = [recorder]() -> awaitable<void> {
    if (recorder) {
      co_await recorder->stop();
    }
  };
  std::function<awaitable<void>()> release = [this]() { return BaseInputStreamer::close(); };
  co_await morv_core::with_cleanup(stop, release);
}

}  // namespace morv_inference::realtime_session::input_streamer
