/*
 * Answers by-name questions about a provider failure from the info it was built with, looking at
 * the free-form attributes before the typed fields.
 */
#include "platform/raw_provider_error.hpp"

namespace platform {

std::string RawProviderError::class_name() const {
  // Without a dot the whole path is the name.
  const auto dot = info_.class_path.rfind('.');
  return dot == std::string::npos ? info_.class_path : info_.class_path.substr(dot + 1);
}

morv_core::Json RawProviderError::attribute(std::string_view name) const {
  using morv_core::Json;
  if (info_.attributes.is_object()) {
    // An entry that holds null is returned too, which hides the typed field.
    if (auto it = info_.attributes.find(std::string(name)); it != info_.attributes.end()) {
      return *it;
    }
  }
  if (name == "code") {
    return info_.code ? Json(*info_.code) : Json();
  }
  if (name == "status_code") {
    return info_.status_code ? Json(*info_.status_code) : Json();
  }
  if (name == "body") {
    return info_.body ? *info_.body : Json();
  }
  if (name == "response" && info_.status_code) {
    return Json{{"status_code", *info_.status_code}};
  }
  return Json();
}

}  // namespace platform
