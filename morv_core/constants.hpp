// Event-type texts shared by every emitter of stream events.
//
// A block of streamed content is announced by "<type>_start", carried by
// "<type>" events and closed by "<type>_end": the start and end types are the
// plain concatenation of an `EventType` and an `EventTypeSuffix`
// (`event_type_with_suffix(EventType::THINKING, EventTypeSuffix::START)` is
// "thinking_start").
#pragma once

#include <string>
#include <string_view>

namespace morv_core {

struct EventType {
  static constexpr std::string_view ACTIVITY = "activity";
  static constexpr std::string_view CODE = "code";
  static constexpr std::string_view DATA = "data";
  static constexpr std::string_view RESPONSE = "response";
  static constexpr std::string_view STATUS = "status";
  static constexpr std::string_view THINKING = "thinking";
};

struct EventTypeSuffix {
  static constexpr std::string_view START = "_start";
  static constexpr std::string_view END = "_end";
};

inline std::string event_type_with_suffix(std::string_view type, std::string_view suffix) {
  std::string out(type);
  out += suffix;
  return out;
}

}  // namespace morv_core
