/*
 * Plays audio by piping raw samples into an `aplay` child process. `initialize` must run first: it
 * checks the platform, stores the state and starts the player. `handle` then writes each audio
 * event to the player's standard input and pauses briefly, and `close` stops the player and closes
 * the base. A player that has ended is noticed when the next audio event arrives.
 */
#include "morv_inference/realtime_session/output_streamer/linux_speaker_output_streamer.hpp"

#include <boost/asio/this_coro.hpp>
#include <functional>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/realtime_session/constants/audio.hpp"
#include "morv_inference/realtime_session/internal/child_process.hpp"
#include "morv_inference/utils/validation.hpp"

namespace morv_inference::realtime_session::output_streamer {

using boost::asio::awaitable;
using constants::OutputAudioConfig;

// Raw input has no header, so sample format, channel count and rate are stated here and must match
// the bytes `handle` writes. The final "-" makes the player read standard input.
const std::vector<std::string>& PLAY_CMD() {
  static const std::vector<std::string> command = {"aplay",
                                                   "-f",
                                                   "S16_LE",
                                                   "-c",
                                                   std::to_string(OutputAudioConfig::CHANNELS),
                                                   "-r",
                                                   std::to_string(OutputAudioConfig::SAMPLE_RATE),
                                                   "-t",
                                                   "raw",
                                                   "-"};
  return command;
}

LinuxSpeakerOutputStreamer::LinuxSpeakerOutputStreamer() {
  _additional_message = "Audio will be played through your speakers.";
}

LinuxSpeakerOutputStreamer::~LinuxSpeakerOutputStreamer() = default;

awaitable<void> LinuxSpeakerOutputStreamer::initialize(
    std::shared_ptr<schema::RealtimeState> new_state) {
  // Checked first, so that on another system no state is stored and no process is started.
  utils::validate_os("linux", class_name());
  co_await BaseOutputStreamer::initialize(std::move(new_state));
  play_process = internal::ChildProcess::spawn(co_await boost::asio::this_coro::executor,
                                               PLAY_CMD(), internal::ChildProcess::Pipe::kStdin);
}

awaitable<void> LinuxSpeakerOutputStreamer::handle(const schema::RealtimeEvent& event) {
  _validate_initialization();
  if (event.data_type != schema::RealtimeDataType::kAudio) {
    co_return;
  }
  // The local reference keeps the process object alive across the awaits below, even if
  // `play_process` is replaced meanwhile.
  std::shared_ptr<internal::ChildProcess> player = play_process;
  if (!player || player->exited()) {
    throw morv_core::OSError("The audio player 'aplay' has stopped: it is not running.");
  }
  if (!event.has_bytes()) {
    throw morv_core::TypeError("Audio data must be bytes, not text.");
  }
  try {
    co_await player->write_all(event.bytes());
  } catch (const morv_core::OSError& error) {
    throw morv_core::OSError(std::string("The audio player 'aplay' has stopped: ") + error.what());
  }
  co_await morv_core::sleep_for(OutputAudioConfig::DELAY);
}

awaitable<void> LinuxSpeakerOutputStreamer::close() {
  // Captured by value below, so the process object lives until `stop` is done. A null player, as
  // when `initialize` never ran, is simply skipped.
  std::shared_ptr<internal::ChildProcess> player = play_process;
  std::function<awaitable<void>()> stop = [player]() -> awaitable<void> {
    if (player) {
      co_await player->stop();
    }
  };
  // The qualified name bypasses virtual dispatch; a plain `close()` would enter this method again.
  std::function<awaitable<void>()> release = [this]() { return BaseOutputStreamer::close(); };
  co_await morv_core::with_cleanup(stop, release);
}

}  // namespace morv_inference::realtime_session::output_streamer
