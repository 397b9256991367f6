// [BETA] A Linux speaker output streamer that plays the output audio through
// the speakers.
//
// `initialize` (Linux only: OSError elsewhere) starts `aplay` reading 16-bit
// little-endian mono 24 kHz raw audio on its standard input. `handle` writes
// each audio event's bytes to the player, waits until the pipe has taken
// them (back-pressure while the player is behind), then pauses 0.01 s; other
// events are ignored. A player that has ended is an error: OSError "The
// audio player 'aplay' has stopped: <reason>". `close` closes the player's
// input, stops it (SIGTERM), reaps it and runs the base close, also when
// stopping fails.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "morv_inference/realtime_session/output_streamer/output_streamer.hpp"

namespace morv_inference::realtime_session::internal {
class ChildProcess;
}

namespace morv_inference::realtime_session::output_streamer {

// "aplay -f S16_LE -c 1 -r 24000 -t raw -".
const std::vector<std::string>& PLAY_CMD();

class LinuxSpeakerOutputStreamer : public BaseOutputStreamer {
 public:
  LinuxSpeakerOutputStreamer();
  ~LinuxSpeakerOutputStreamer() override;

  boost::asio::awaitable<void> initialize(std::shared_ptr<schema::RealtimeState> state) override;
  boost::asio::awaitable<void> handle(const schema::RealtimeEvent& event) override;
  boost::asio::awaitable<void> close() override;
  std::string class_name() const override { return "LinuxSpeakerOutputStreamer"; }

  // The player of the last `initialize`; kept after `close`.
  std::shared_ptr<internal::ChildProcess> play_process;
};

}  // namespace morv_inference::realtime_session::output_streamer
