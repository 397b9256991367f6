/*
 * Reads members and values out of JSON whose shape is not known beforehand, giving null, empty
 * text or false where the expected kind is missing.
 */
#include "morv_inference/lm_invoker/internal/openai_responses/values.hpp"

#include <cstdint>

#include "morv_inference/lm_invoker/wire/openai.hpp"

namespace morv_inference::lm_invoker::internal::openai_responses {

using morv_core::Json;

const Json& get_value(const Json& object, std::string_view name) {
  // Static, so the reference returned for a missing member stays valid after the call. A found
  // member's reference lasts no longer than `object`.
  static const Json kNull;
  if (!object.is_object()) {
    return kNull;
  }
  // The member names compare with the view itself: no key is built per read.
  auto it = object.find(name);
  return it == object.end() ? kNull : *it;
}

std::string text_of(const Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

// Tests the kind before each read, so no read meets a wrong kind. The string "0" and the array [0]
// are set; 0 and 0.0 are not.
bool is_set(const Json& value) {
  if (value.is_null())
    return false;
  if (value.is_boolean())
    return value.get<bool>();
  if (value.is_number_integer())
    return value.get<std::int64_t>() != 0;
  if (value.is_number_float())
    return value.get<double>() != 0.0;
  if (value.is_string())
    return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object())
    return !value.empty();
  return true;
}

bool has_type(const Json& item, std::string_view type) {
  const Json& value = get_value(item, wire::openai::Key::TYPE);
  return value.is_string() && value.get_ref<const std::string&>() == type;
}

}  // namespace morv_inference::lm_invoker::internal::openai_responses
