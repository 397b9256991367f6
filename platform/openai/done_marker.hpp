// The end of an OpenAI event stream: the service's last event is
// "data: [DONE]", which carries no value.
#pragma once

#include <string_view>

#include "platform/http/sse.hpp"

namespace platform::openai {

inline bool is_done_marker(std::string_view data) {
  return data.starts_with("[DONE]");
}

// Whether `event` carries a value for a stream's `State` (as
// `http::next_taken` reads it): not when it has no data, nor for the end
// marker, which marks the stream done and closes its body.
template <class State>
bool holds_value(State& state, const http::SseEventView& event) {
  if (event.data.empty()) {
    return false;
  }
  if (is_done_marker(event.data)) {
    state.done = true;
    state.sse.close();
    return false;
  }
  return true;
}

}  // namespace platform::openai
