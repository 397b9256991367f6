// [BETA] The default output streamer: transcripts, speaker changes and
// activities printed to the console (standard output), audio and images
// ignored. It is an `EventOutputStreamer` over an emitter of its own whose
// one handler prints every record.
#pragma once

#include <iosfwd>

#include "morv_inference/realtime_session/output_streamer/event_output_streamer.hpp"

namespace morv_inference::realtime_session::output_streamer {

class ConsoleOutputStreamer : public EventOutputStreamer {
 public:
  ConsoleOutputStreamer();
  // Prints to `out` instead of standard output.
  explicit ConsoleOutputStreamer(std::ostream& out);

  boost::asio::awaitable<void> handle(const schema::RealtimeEvent& event) override;
  std::string class_name() const override { return "ConsoleOutputStreamer"; }
};

}  // namespace morv_inference::realtime_session::output_streamer
