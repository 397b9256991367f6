/*
 * Looks up optional members of a JSON value, so that a missing member and a value that is not an
 * object both read as null, and the text readers give empty text for whatever is not a string.
 */
#include "morv_inference/lm_invoker/internal/json_members.hpp"

namespace morv_inference::lm_invoker::internal {

const morv_core::Json& member(const morv_core::Json& object, std::string_view name) {
  // Static, because the function returns a reference that must outlive the call.
  static const morv_core::Json kAbsent;
  if (!object.is_object()) {
    return kAbsent;
  }
  auto it = object.find(name);
  return it == object.end() ? kAbsent : *it;
}

std::string text_member(const morv_core::Json& object, std::string_view name) {
  return std::string(text_view(object, name));
}

std::string_view text_view(const morv_core::Json& object, std::string_view name) {
  const morv_core::Json& value = member(object, name);
  // The view points into the string held by `object`, so it must not be used after that member
  // changes or is destroyed.
  return value.is_string() ? std::string_view(value.get_ref<const std::string&>())
                           : std::string_view();
}

}  // namespace morv_inference::lm_invoker::internal
