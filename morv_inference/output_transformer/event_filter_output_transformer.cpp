/*
 * Drops stream events whose type is not in a set fixed at construction, while output items go
 * through the inherited identity behavior. The constructor reduces each entry to its base type and
 * stores that with its start and end forms, so filtering an event takes one exact lookup. An empty
 * list of types lets no event pass.
 */
#include "morv_inference/output_transformer/event_filter_output_transformer.hpp"

#include "morv_core/constants.hpp"
#include "morv_core/errors.hpp"

namespace morv_inference::output_transformer {
namespace {

bool is_python_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_blank(std::string_view text) {
  for (char c : text) {
    if (!is_python_space(c)) {
      return false;
    }
  }
  return true;
}

}  // namespace

EventFilterOutputTransformer::EventFilterOutputTransformer(
    const std::vector<std::string>& event_types)
    : IdentityOutputTransformer("EventFilterOutputTransformer", std::nullopt),
      allowed_event_types_(build_allowed_event_types(event_types)) {}

std::string EventFilterOutputTransformer::extract_base_event_type(std::string_view event_type) {
  using morv_core::EventTypeSuffix;
  // At most one suffix goes: "thinking_start_end" becomes "thinking_start", and "_end" alone
  // becomes empty, which build_allowed_event_types rejects.
  if (event_type.ends_with(EventTypeSuffix::START)) {
    event_type.remove_suffix(EventTypeSuffix::START.size());
  } else if (event_type.ends_with(EventTypeSuffix::END)) {
    event_type.remove_suffix(EventTypeSuffix::END.size());
  }
  return std::string(event_type);
}

std::set<std::string, std::less<>> EventFilterOutputTransformer::build_allowed_event_types(
    const std::vector<std::string>& event_types) {
  using morv_core::EventTypeSuffix;
  std::set<std::string, std::less<>> allowed;
  for (const std::string& event_type : event_types) {
    const std::string base = extract_base_event_type(event_type);
    // Blank only for the emptiness test: the base is kept as written.
    if (is_blank(base)) {
      throw morv_core::ValueError("Event type cannot be empty.");
    }
    // The entry "thinking_end" adds "thinking", "thinking_start" and "thinking_end"; duplicate
    // entries collapse in the set.
    allowed.insert(base);
    allowed.insert(morv_core::event_type_with_suffix(base, EventTypeSuffix::START));
    allowed.insert(morv_core::event_type_with_suffix(base, EventTypeSuffix::END));
  }
  return allowed;
}

EventList EventFilterOutputTransformer::do_transform_event(const EventPtr& event) {
  // A passing event is returned as the same pointer, not as a clone.
  if (allowed_event_types_.contains(event->type)) {
    return {event};
  }
  return {};
}

}  // namespace morv_inference::output_transformer
