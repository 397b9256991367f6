/*
 * Keeps the shared `state` pointer that marks a streamer as usable. `initialize` sets it, `close`
 * clears it and `_validate_initialization` tests nothing else, so a subclass that overrides either
 * method still has to await the base version.
 */
#include "morv_inference/realtime_session/output_streamer/output_streamer.hpp"

#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/task_group.hpp"

namespace morv_inference::realtime_session::output_streamer {

using boost::asio::awaitable;

const morv_core::Logger& BaseOutputStreamer::_logger() {
  static const morv_core::Logger logger = morv_core::LoggerManager().get_logger(
      "morv_inference.realtime_session.output_streamer.output_streamer");
  return logger;
}

awaitable<void> BaseOutputStreamer::initialize(std::shared_ptr<schema::RealtimeState> new_state) {
  co_await morv_core::yield_now();
  // Set only after the yield: until this coroutine resumes, a `handle` that validates first still
  // throws.
  state = std::move(new_state);
  _logger().info("Starting '" + class_name() + "'. " + _additional_message);
}

awaitable<void> BaseOutputStreamer::close() {
  co_await morv_core::yield_now();
  state = nullptr;
}

void BaseOutputStreamer::_validate_initialization() const {
  if (!state) {
    throw morv_core::AttributeError("'" + class_name() + "' is not initialized.");
  }
}

}  // namespace morv_inference::realtime_session::output_streamer
