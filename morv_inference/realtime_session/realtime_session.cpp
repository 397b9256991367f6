/*
 * Holds the setup that sessions share: a tool list with unique names, and `start`, which turns the
 * optional streamer lists into concrete ones and retries the subclass's `_start` with them. Tools
 * are found by linear scan, which keeps the caller's order without a second index.
 */
#include "morv_inference/realtime_session/realtime_session.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "morv_inference/constants.hpp"
#include "morv_inference/realtime_session/input_streamer/keyboard_input_streamer.hpp"
#include "morv_inference/realtime_session/output_streamer/console_output_streamer.hpp"

namespace morv_inference::realtime_session {

using boost::asio::awaitable;

// Tools named a, b, a leave two entries: the second a in first position, then b, because a repeat
// overwrites in place.
RealtimeTools::RealtimeTools(const std::vector<morv_core::Tool>& tools) {
  for (const morv_core::Tool& tool : tools) {
    auto held = std::find_if(tools_.begin(), tools_.end(), [&](const morv_core::Tool& known) {
      return known.name() == tool.name();
    });
    if (held == tools_.end()) {
      tools_.push_back(tool);
    } else {
      *held = tool;
    }
  }
}

// The pointer refers into `tools_`, so it must not be used once this object is destroyed or
// assigned to.
const morv_core::Tool* RealtimeTools::find(std::string_view name) const noexcept {
  auto held = std::find_if(tools_.begin(), tools_.end(),
                           [&](const morv_core::Tool& known) { return known.name() == name; });
  return held == tools_.end() ? nullptr : &*held;
}

const morv_core::Tool& RealtimeTools::at(std::string_view name) const {
  const morv_core::Tool* tool = find(name);
  if (tool == nullptr) {
    throw std::out_of_range("no tool named '" + std::string(name) + "'");
  }
  return *tool;
}

// A given config is taken whole; the default time limit is not merged into it.
BaseRealtimeSession::BaseRealtimeSession(std::optional<morv_core::RetryConfig> config)
    : retry_config(config ? std::move(*config)
                          : morv_core::RetryConfig::with_timeout(
                                static_cast<double>(REALTIME_SESSION_DEFAULT_TIMEOUT))),
      _logger(morv_core::LoggerManager().get_logger(
          "morv_inference.realtime_session.realtime_session")) {}

awaitable<void> BaseRealtimeSession::start(std::optional<InputStreamers> input_streamers,
                                           std::optional<OutputStreamers> output_streamers) {
  // Both lists are checked before any default streamer or state is made, so an empty list throws
  // before an attempt starts.
  _validate_streamers(input_streamers);
  _validate_streamers(output_streamers);
  InputStreamers inputs =
      input_streamers ? std::move(*input_streamers)
                      : InputStreamers{std::make_shared<input_streamer::KeyboardInputStreamer>()};
  OutputStreamers outputs =
      output_streamers
          ? std::move(*output_streamers)
          : OutputStreamers{std::make_shared<output_streamer::ConsoleOutputStreamer>()};
  auto state = std::make_shared<schema::RealtimeState>();
  // Captures by value and passes copies of the lists, so an attempt may change its own vectors.
  // The streamers and the state behind the pointers are shared, and whatever one attempt leaves in
  // them is seen by the next.
  auto attempt = [this, inputs, outputs, state]() { return _start(inputs, outputs, state); };
  auto conversation = morv_core::retry(attempt, retry_config);
  co_await std::move(conversation);
}

}  // namespace morv_inference::realtime_session
