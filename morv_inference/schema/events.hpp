// Records emitted while a language-model response streams.
//
// Response text, thinking and model-written code arrive as blocks: a start
// event, any number of content events carrying the pieces in order, and an end
// event, all sharing one `id`. Start and end events carry an empty value; their
// type is the block's base type plus "_start" or "_end":
//
//   co_await emitter.emit(ResponseEvent::start(block_id));          // "response_start"
//   co_await emitter.emit(ResponseEvent::content(block_id, "Hel"));  // "response"
//   co_await emitter.emit(ResponseEvent::end(block_id));            // "response_end"
//
// Provider-side activities arrive as single `ActivityEvent`s whose value is the
// activity's dump. Each record admits only its own types; `create` checks that.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "morv_core/constants.hpp"
#include "morv_core/event.hpp"
#include "morv_core/json.hpp"
#include "morv_inference/schema/activity.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {

class ActivityEvent : public morv_core::Event {
 public:
  ActivityEvent();

  // Throws `ValidationError` unless `value` is a JSON object and `type` is
  // "activity".
  static ActivityEvent create(morv_core::Json value, std::optional<std::string> id = std::nullopt,
                              std::string type = std::string(morv_core::EventType::ACTIVITY));
  // The value is the activity's dump, or an empty mapping without one.
  static ActivityEvent from_activity(std::optional<std::string> id = std::nullopt,
                                     const std::optional<Activity>& activity = std::nullopt);

  std::unique_ptr<morv_core::Event> clone() const override;
  std::string class_name() const override { return "ActivityEvent"; }
};

// The base of the events that come in blocks. On its own its default type is
// the empty text and it admits any type.
class BlockBasedEvent : public morv_core::Event {
 public:
  BlockBasedEvent() : morv_core::Event(morv_core::Json(""), "") {}

  static BlockBasedEvent create(std::optional<std::string> id = std::nullopt,
                                std::string value = {}, std::string type = {});
  static BlockBasedEvent start(std::optional<std::string> id = std::nullopt);
  static BlockBasedEvent content(std::optional<std::string> id = std::nullopt,
                                 std::string value = {});
  static BlockBasedEvent end(std::optional<std::string> id = std::nullopt);

  std::unique_ptr<morv_core::Event> clone() const override;
  std::string class_name() const override { return "BlockBasedEvent"; }

  // The value as text; block events always carry text.
  std::string text() const { return value.is_string() ? value.get<std::string>() : std::string(); }

 protected:
  explicit BlockBasedEvent(std::string type)
      : morv_core::Event(morv_core::Json(""), std::move(type)) {}
};

// A block event of one base type. `Derived` names `kClassName` and `kBaseType`.
template <class Derived>
class TypedBlockEvent : public BlockBasedEvent {
 public:
  // The three types this record admits: base, base + "_start", base + "_end".
  static std::array<std::string, 3> event_types() {
    return {
        std::string(Derived::kBaseType),
        morv_core::event_type_with_suffix(Derived::kBaseType, morv_core::EventTypeSuffix::START),
        morv_core::event_type_with_suffix(Derived::kBaseType, morv_core::EventTypeSuffix::END)};
  }
  // Compared in place: a delta passes here once per streamed chunk.
  static bool admits(std::string_view type) {
    const std::string_view base = Derived::kBaseType;
    if (!type.starts_with(base)) {
      return false;
    }
    const std::string_view suffix = type.substr(base.size());
    return suffix.empty() || suffix == morv_core::EventTypeSuffix::START ||
           suffix == morv_core::EventTypeSuffix::END;
  }

  // `type` defaults to the base type; throws `ValidationError` for one the
  // record does not admit.
  static Derived create(std::optional<std::string> id = std::nullopt, std::string value = {},
                        std::optional<std::string> type = std::nullopt) {
    if (type && !admits(*type)) {
      auto types = event_types();
      throw ValidationError(
          Derived::kClassName, "type",
          "input should be '" + types[0] + "', '" + types[1] + "' or '" + types[2] + "'");
    }
    Derived event;  // of the base type
    event.id = std::move(id);
    // The default value is text already: its string takes the new one's
    // buffer, with no second string built and freed once per delta.
    event.value.template get_ref<std::string&>() = std::move(value);
    if (type) {
      event.type = std::move(*type);
    }
    return event;
  }
  static Derived start(std::optional<std::string> id = std::nullopt) {
    Derived event = create(std::move(id));
    event.type += morv_core::EventTypeSuffix::START;
    return event;
  }
  static Derived content(std::optional<std::string> id = std::nullopt, std::string value = {}) {
    return create(std::move(id), std::move(value));
  }
  static Derived end(std::optional<std::string> id = std::nullopt) {
    Derived event = create(std::move(id));
    event.type += morv_core::EventTypeSuffix::END;
    return event;
  }

  std::unique_ptr<morv_core::Event> clone() const override {
    return std::make_unique<Derived>(static_cast<const Derived&>(*this));
  }
  std::string class_name() const override { return std::string(Derived::kClassName); }

 protected:
  TypedBlockEvent() : BlockBasedEvent(std::string(Derived::kBaseType)) {}
};

// Model-generated code to be executed: "code", "code_start", "code_end".
class CodeEvent final : public TypedBlockEvent<CodeEvent> {
 public:
  static constexpr std::string_view kClassName = "CodeEvent";
  static constexpr std::string_view kBaseType = morv_core::EventType::CODE;
};

// Model-generated response text: "response", "response_start", "response_end".
class ResponseEvent final : public TypedBlockEvent<ResponseEvent> {
 public:
  static constexpr std::string_view kClassName = "ResponseEvent";
  static constexpr std::string_view kBaseType = morv_core::EventType::RESPONSE;
};

// Model-generated thinking: "thinking", "thinking_start", "thinking_end".
class ThinkingEvent final : public TypedBlockEvent<ThinkingEvent> {
 public:
  static constexpr std::string_view kClassName = "ThinkingEvent";
  static constexpr std::string_view kBaseType = morv_core::EventType::THINKING;
};

}  // namespace morv_inference::schema
