/*
 * Keeps the link between an input streamer and its session. initialize stores the state and queue,
 * close clears them, and the two checks turn a missing link or a set termination flag into an
 * exception. The members are plain shared pointers without a lock, so these calls belong on one
 * event loop.
 */
#include "morv_inference/realtime_session/input_streamer/input_streamer.hpp"

#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/task_group.hpp"

namespace morv_inference::realtime_session::input_streamer {

using boost::asio::awaitable;

const morv_core::Logger& BaseInputStreamer::_logger() {
  static const morv_core::Logger logger = morv_core::LoggerManager().get_logger(
      "morv_inference.realtime_session.input_streamer.input_streamer");
  return logger;
}

awaitable<void> BaseInputStreamer::initialize(
    std::shared_ptr<schema::RealtimeState> new_state,
    std::shared_ptr<schema::RealtimeEventQueue> new_input_queue) {
  co_await morv_core::yield_now();
  // No suspension lies between the two assignments, so other coroutines on the loop see both
  // members set or neither.
  state = std::move(new_state);
  input_queue = std::move(new_input_queue);
  _logger().info("Starting '" + class_name() + "'. " + _additional_message);
}

awaitable<void> BaseInputStreamer::close() {
  co_await morv_core::yield_now();
  state = nullptr;
  input_queue = nullptr;
}

void BaseInputStreamer::_validate_initialization() const {
  if (!input_queue || !state) {
    throw morv_core::AttributeError("'" + class_name() + "' is not initialized.");
  }
}

awaitable<void> BaseInputStreamer::_check_termination() {
  co_await morv_core::yield_now();
  if (!state) {
    throw morv_core::AttributeError("'" + class_name() + "' has no state to check.");
  }
  if (state->get_terminated()) {
    morv_core::throw_cancelled();
  }
}

}  // namespace morv_inference::realtime_session::input_streamer
