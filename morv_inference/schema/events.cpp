/*
 * Builds the streamed event records declared in the header. Activity events go through one checked
 * `create`, which `from_activity` also uses, so a bad value or type throws before an event exists.
 * Block events share an unchecked `create`; `start` and `end` call it with defaults, then append
 * their suffix to the type.
 */
#include "morv_inference/schema/events.hpp"

#include "morv_core/json_depth.hpp"

namespace morv_inference::schema {

using morv_core::Json;

ActivityEvent::ActivityEvent()
    : morv_core::Event(Json::object(), std::string(morv_core::EventType::ACTIVITY)) {}

ActivityEvent ActivityEvent::create(Json value, std::optional<std::string> id, std::string type) {
  if (!value.is_object()) {
    throw ValidationError("ActivityEvent", "value", "input should be a valid dictionary");
  }
  // Comes after the object check, so a non-object value is reported as a `ValidationError` on
  // "value" first.
  morv_core::check_json_depth(value);
  if (type != morv_core::EventType::ACTIVITY) {
    throw ValidationError("ActivityEvent", "type", "input should be 'activity'");
  }
  ActivityEvent event;
  event.id = std::move(id);
  event.value = std::move(value);
  event.type = std::move(type);
  return event;
}

ActivityEvent ActivityEvent::from_activity(std::optional<std::string> id,
                                           const std::optional<Activity>& activity) {
  // A missing activity becomes an empty object rather than null, which would fail the object check
  // in `create`.
  return create(activity ? activity->to_json() : Json::object(), std::move(id));
}

std::unique_ptr<morv_core::Event> ActivityEvent::clone() const {
  return std::make_unique<ActivityEvent>(*this);
}

BlockBasedEvent BlockBasedEvent::create(std::optional<std::string> id, std::string value,
                                        std::string type) {
  BlockBasedEvent event;
  event.id = std::move(id);
  // Needs the string that the default constructor put in `value`; the new text is moved into it.
  event.value.get_ref<std::string&>() = std::move(value);
  event.type = std::move(type);
  return event;
}

BlockBasedEvent BlockBasedEvent::start(std::optional<std::string> id) {
  BlockBasedEvent event = create(std::move(id));
  // The base type here is empty, so the result is just "_start".
  event.type += morv_core::EventTypeSuffix::START;
  return event;
}

BlockBasedEvent BlockBasedEvent::content(std::optional<std::string> id, std::string value) {
  return create(std::move(id), std::move(value));
}

BlockBasedEvent BlockBasedEvent::end(std::optional<std::string> id) {
  BlockBasedEvent event = create(std::move(id));
  event.type += morv_core::EventTypeSuffix::END;
  return event;
}

std::unique_ptr<morv_core::Event> BlockBasedEvent::clone() const {
  return std::make_unique<BlockBasedEvent>(*this);
}

}  // namespace morv_inference::schema
