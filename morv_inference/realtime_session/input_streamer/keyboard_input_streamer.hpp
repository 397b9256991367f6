// [BETA] An input streamer of the lines typed at the console.
//
// Every line that is not blank goes on the input queue as an input text
// event, exactly as typed. A line whose lower-case form equals the quit
// command ("/quit" by default) puts a `TERMINATION` activity instead, sets
// the state's termination flag and ends the streamer by cancellation. Each
// read races the state's `wait_terminated`, so a termination set elsewhere
// ends a pending read (a line entered at that moment is dropped). A cancelled
// read sets the flag too; a failed read sets it and throws RuntimeError
// "Failed to read keyboard input: <reason>" (the end of input is such a
// failure).
//
//   auto keyboard = std::make_shared<KeyboardInputStreamer>();   // standard input
//   auto scripted = std::make_shared<KeyboardInputStreamer>("/quit", pipe_read_end);
//
// The descriptor is read from `initialize` on (a duplicate of it, so the
// caller's stays open). `close` drops the line prompt only: state and queue
// stay until the next `initialize`.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "morv_inference/realtime_session/input_streamer/input_streamer.hpp"

namespace morv_inference::realtime_session::internal {
class LinePrompt;
}

namespace morv_inference::realtime_session::input_streamer {

inline constexpr std::string_view DEFAULT_QUIT_CMD = "/quit";

class KeyboardInputStreamer : public BaseInputStreamer {
 public:
  explicit KeyboardInputStreamer(std::string quit_cmd = std::string(DEFAULT_QUIT_CMD),
                                 int input_descriptor = 0);
  ~KeyboardInputStreamer() override;

  boost::asio::awaitable<void> initialize(
      std::shared_ptr<schema::RealtimeState> state,
      std::shared_ptr<schema::RealtimeEventQueue> input_queue) override;
  boost::asio::awaitable<void> stream_input() override;
  boost::asio::awaitable<void> close() override;
  std::string class_name() const override { return "KeyboardInputStreamer"; }

  std::string quit_cmd;

 protected:
  boost::asio::awaitable<std::string> _read_input_with_termination_check();

 private:
  int input_descriptor_;
  std::unique_ptr<internal::LinePrompt> session_;
};

}  // namespace morv_inference::realtime_session::input_streamer
