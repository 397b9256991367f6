/*
 * Feeds the input queue with events handed to `push` instead of reading a source, so
 * `stream_input` finishes at once. `push` runs the initialisation check before it touches
 * `input_queue`, and queues without waiting.
 */
#include "morv_inference/realtime_session/input_streamer/event_input_streamer.hpp"

#include <utility>

namespace morv_inference::realtime_session::input_streamer {

EventInputStreamer::EventInputStreamer() {
  _additional_message = "Awaiting pushed input events.";
}

boost::asio::awaitable<void> EventInputStreamer::stream_input() {
  co_return;
}

void EventInputStreamer::push(schema::RealtimeEvent event) {
  _validate_initialization();
  input_queue->put_nowait(std::move(event));
}

}  // namespace morv_inference::realtime_session::input_streamer
