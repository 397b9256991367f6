/*
 * Refuses an empty id with an error that names the argument, and escapes any other into one path
 * segment; the check runs first, so only non-empty text is escaped.
 */
#include "platform/anthropic/resource_id.hpp"

#include "morv_core/errors.hpp"
#include "platform/http/url.hpp"

namespace platform::anthropic {

void require_resource_id(const std::string& value, std::string_view name) {
  if (value.empty()) {
    throw morv_core::ValueError("Expected a non-empty value for `" + std::string(name) +
                                "` but received ''");
  }
}

std::string resource_path_segment(const std::string& value, std::string_view name) {
  require_resource_id(value, name);
  return http::path_escape(value);
}

}  // namespace platform::anthropic
