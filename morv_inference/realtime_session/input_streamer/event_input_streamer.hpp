// [BETA] An input streamer fed by the application.
//
// `push` puts the given event, unchanged, on the session's input queue at
// once; it throws AttributeError "'EventInputStreamer' is not initialized."
// before `initialize` and after `close`. Pushing a `TERMINATION` activity ends
// the conversation (without setting the state's termination flag).
// `stream_input` has nothing to do and returns at once. Call `push` from the
// session's event loop.
//
//   auto events = std::make_shared<EventInputStreamer>();
//   // session.start({{events}}) runs; meanwhile, on the same loop:
//   events->push(RealtimeEvent::input_text("Hello"));
#pragma once

#include "morv_inference/realtime_session/input_streamer/input_streamer.hpp"

namespace morv_inference::realtime_session::input_streamer {

class EventInputStreamer : public BaseInputStreamer {
 public:
  EventInputStreamer();

  boost::asio::awaitable<void> stream_input() override;
  std::string class_name() const override { return "EventInputStreamer"; }

  void push(schema::RealtimeEvent event);
};

}  // namespace morv_inference::realtime_session::input_streamer
