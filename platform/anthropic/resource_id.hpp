// The id of a file, batch or skill, checked before it names a path.
//
//   const std::string path = "v1/files/" + resource_path_segment(file_id, "file_id");
//
// An empty id would name the whole collection ("v1/files/"), so it is refused
// as the client library refuses it: `morv_core::ValueError` "Expected a
// non-empty value for `file_id` but received ''". Any other id becomes one
// escaped path segment ("." and ".." included).
#pragma once

#include <string>
#include <string_view>

namespace platform::anthropic {

void require_resource_id(const std::string& value, std::string_view name);

// `value`, checked, as one path segment.
std::string resource_path_segment(const std::string& value, std::string_view name);

}  // namespace platform::anthropic
