#include "morv_inference/lm_invoker/internal/json_members.hpp"

namespace morv_inference::lm_invoker::internal {

const morv_core::Json& member(const morv_core::Json& object, std::string_view name) {
  static const morv_core::Json kAbsent;
  if (!object.is_object()) {
    return kAbsent;
  }
  auto it = object.find(name);
  return it == object.end() ? kAbsent : *it;
}

std::string text_member(const morv_core::Json& object, std::string_view name) {
  const morv_core::Json& value = member(object, name);
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace morv_inference::lm_invoker::internal
