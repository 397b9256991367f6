/*
 * Builds, checks and serialises realtime events. The named factories go through `made`, which
 * tidies the metadata, while `from_kwargs` reads loosely typed values field by field; both end in
 * `create`, which insists on a metadata mapping. Rejected values are reported through `invalid`,
 * so the errors share one layout. The struct's fields are public, so filling them in directly
 * bypasses these checks.
 */
#include "morv_inference/realtime_session/schema/realtime_event.hpp"

#include <optional>
#include <utility>

#include "morv_core/errors.hpp"

namespace morv_inference::realtime_session::schema {

namespace {

using morv_core::Json;

// Being `[[noreturn]]`, it can stand as the last statement of helpers that return a value. A
// missing type gives three lines: the heading, `type`, and an indented `Field required`.
[[noreturn]] void invalid(std::string_view field, std::string_view reason) {
  throw morv_core::ValueError("1 validation error for RealtimeEvent\n" + std::string(field) +
                              "\n  " + std::string(reason));
}

// Joins the texts in the order `enum_values` gives them: activity, input, output become
// "'activity', 'input' or 'output'".
template <typename E>
std::string choices() {
  std::string text;
  const auto values = morv_core::enum_values<E>();
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      // With three values, index 1 gives 2 == 3, false, so a comma; index 2 gives 3 == 3, so " or
      // ".
      text += i + 1 == values.size() ? " or " : ", ";
    }
    text += "'" + std::string(morv_core::to_string(values[i])) + "'";
  }
  return text;
}

// Tries the member itself first, then a JSON string that parses to one. Anything else, such as a
// number or an unknown text, falls through to the error listing the choices.
template <typename E>
E enum_field(const morv_core::Kwargs& kwargs, std::string_view field) {
  if (const E* member = kwargs.get_object<E>(field)) {
    return *member;
  }
  if (kwargs.is_json(field)) {
    const Json& value = kwargs.json(field);
    if (value.is_string()) {
      if (auto member = morv_core::try_parse_enum<E>(value.get<std::string>())) {
        return *member;
      }
    }
  }
  invalid(field, "Input should be " + choices<E>());
}

// Accepts the variant, a string, bytes or a JSON value, in that order. JSON text is kept as text
// and never decoded into bytes; a JSON null or number is rejected.
RealtimeData data_field(const morv_core::Kwargs& kwargs) {
  if (const RealtimeData* data = kwargs.get_object<RealtimeData>("data")) {
    return *data;
  }
  if (const std::string* text = kwargs.get_object<std::string>("data")) {
    return *text;
  }
  if (const RealtimeBytes* bytes = kwargs.get_object<RealtimeBytes>("data")) {
    return *bytes;
  }
  if (kwargs.is_json("data")) {
    const Json& value = kwargs.json("data");
    if (value.is_string()) {
      return value.get<std::string>();
    }
    if (value.is_binary()) {
      const auto& binary = value.get_binary();
      // Only the bytes are taken over, not a subtype the JSON binary may carry.
      return RealtimeBytes(binary.begin(), binary.end());
    }
  }
  invalid("data", "Input should be a valid string or bytes");
}

void check_metadata(const Json& metadata) {
  if (!metadata.is_object()) {
    invalid("metadata", "Input should be a valid dictionary");
  }
}

// Replaces just null and an empty mapping. Other wrong kinds, an empty array included, pass
// through unchanged so that `create` rejects them.
Json chosen_metadata(Json metadata) {
  if (metadata.is_null() || (metadata.is_object() && metadata.empty())) {
    return Json::object();
  }
  return metadata;
}

RealtimeEvent made(RealtimeEventType type, RealtimeData data, RealtimeDataType data_type,
                   Json metadata) {
  return RealtimeEvent::create(type, std::move(data), data_type,
                               chosen_metadata(std::move(metadata)));
}

}  // namespace

RealtimeEvent RealtimeEvent::create(RealtimeEventType type, RealtimeData data,
                                    RealtimeDataType data_type, Json metadata) {
  check_metadata(metadata);
  return RealtimeEvent{type, std::move(data), data_type, std::move(metadata)};
}

RealtimeEvent RealtimeEvent::from_kwargs(const morv_core::Kwargs& kwargs) {
  // Presence of both required fields is checked before any value is read, so a missing `data` is
  // reported ahead of a bad `type`.
  if (!kwargs.contains("type")) {
    invalid("type", "Field required");
  }
  if (!kwargs.contains("data")) {
    invalid("data", "Field required");
  }
  RealtimeEventType type = enum_field<RealtimeEventType>(kwargs, "type");
  RealtimeData data = data_field(kwargs);
  // The default does not depend on `data`: bytes given without a `data_type` are labelled text.
  RealtimeDataType data_type = kwargs.contains("data_type")
                                   ? enum_field<RealtimeDataType>(kwargs, "data_type")
                                   : RealtimeDataType::kText;
  Json metadata = Json::object();
  // Only an absent name gets the empty mapping. An explicit null is rejected, unlike in the
  // factories, where null means none given.
  if (kwargs.contains("metadata")) {
    if (!kwargs.is_json("metadata")) {
      invalid("metadata", "Input should be a valid dictionary");
    }
    metadata = kwargs.json("metadata");
  }
  return create(type, std::move(data), data_type, std::move(metadata));
}

RealtimeEvent RealtimeEvent::activity(std::string activity, Json metadata) {
  return made(RealtimeEventType::kActivity, std::move(activity), RealtimeDataType::kText,
              std::move(metadata));
}

RealtimeEvent RealtimeEvent::activity(RealtimeActivityType activity, Json metadata) {
  return RealtimeEvent::activity(std::string(morv_core::to_string(activity)), std::move(metadata));
}

RealtimeEvent RealtimeEvent::input_text(std::string text, Json metadata) {
  return made(RealtimeEventType::kInput, std::move(text), RealtimeDataType::kText,
              std::move(metadata));
}

RealtimeEvent RealtimeEvent::output_text(std::string text, Json metadata) {
  return made(RealtimeEventType::kOutput, std::move(text), RealtimeDataType::kText,
              std::move(metadata));
}

// No mime type is filled in; a caller that wants one passes `pcm_metadata()` itself.
RealtimeEvent RealtimeEvent::input_audio(RealtimeBytes audio, Json metadata) {
  return made(RealtimeEventType::kInput, std::move(audio), RealtimeDataType::kAudio,
              std::move(metadata));
}

RealtimeEvent RealtimeEvent::output_audio(RealtimeBytes audio, Json metadata) {
  return made(RealtimeEventType::kOutput, std::move(audio), RealtimeDataType::kAudio,
              std::move(metadata));
}

RealtimeEvent RealtimeEvent::input_image(RealtimeBytes image, Json metadata) {
  return made(RealtimeEventType::kInput, std::move(image), RealtimeDataType::kImage,
              std::move(metadata));
}

RealtimeEvent RealtimeEvent::output_image(RealtimeBytes image, Json metadata) {
  return made(RealtimeEventType::kOutput, std::move(image), RealtimeDataType::kImage,
              std::move(metadata));
}

// The type test keeps ordinary input that happens to read "termination" from counting as an
// activity. `has_text` has to come before `text()`, which throws when the data is bytes.
bool RealtimeEvent::is_activity(RealtimeActivityType activity) const {
  return type == RealtimeEventType::kActivity && has_text() && activity == text();
}

Json RealtimeEvent::to_json() const {
  // The variant has two alternatives, so data that is not text is bytes. The binary value made
  // here is a form `data_field` reads back.
  Json payload = has_text() ? Json(text()) : Json::binary(bytes());
  return Json{{"type", morv_core::to_string(type)},
              {"data", std::move(payload)},
              {"data_type", morv_core::to_string(data_type)},
              {"metadata", metadata}};
}

Json pcm_metadata() {
  // The doubled braces matter: a list of one pair becomes an object, whereas a single pair of
  // braces would give an array of two strings.
  return Json{{"mime_type", "audio/pcm"}};
}

Json jpeg_metadata() {
  return Json{{"mime_type", "image/jpeg"}};
}

}  // namespace morv_inference::realtime_session::schema
