/*
 * Narrows the inherited event streamer to text: both constructors give the base an emitter with a
 * print handler, and `handle` passes on text events while dropping the rest.
 */
#include "morv_inference/realtime_session/output_streamer/console_output_streamer.hpp"

namespace morv_inference::realtime_session::output_streamer {

namespace {
constexpr const char* kConsoleMessage = "Transcriptions will be printed to the console.";
}

ConsoleOutputStreamer::ConsoleOutputStreamer()
    : EventOutputStreamer(morv_core::EventEmitter::with_print_handler()) {
  _additional_message = kConsoleMessage;
}

ConsoleOutputStreamer::ConsoleOutputStreamer(std::ostream& out)
    : EventOutputStreamer(morv_core::EventEmitter::with_print_handler(out)) {
  _additional_message = kConsoleMessage;
}

boost::asio::awaitable<void> ConsoleOutputStreamer::handle(const schema::RealtimeEvent& event) {
  _validate_initialization();
  // The base `handle` would also emit audio, and the print handler would then receive its raw
  // bytes.
  if (event.data_type == schema::RealtimeDataType::kText) {
    co_await _handle_text_event(event);
  }
}

}  // namespace morv_inference::realtime_session::output_streamer
