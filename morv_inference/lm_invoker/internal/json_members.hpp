// Tolerant reads of a provider response's members, for the fields a
// response may leave out or send with another type.
//
//   const Json& usage = member(response, "usage");   // null when absent
//   std::string text = text_member(part, "text");    // "" unless a string
//   std::string_view view = text_view(part, "text");  // the same, not copied
//
// Neither throws: a value that is not an object has no members, and the
// reference returned for an absent member is a shared null that lives for
// the whole program. Code that needs a member to be there checks the result
// and raises its own error.
#pragma once

#include <string>
#include <string_view>

#include "morv_core/json.hpp"

namespace morv_inference::lm_invoker::internal {

const morv_core::Json& member(const morv_core::Json& object, std::string_view name);

std::string text_member(const morv_core::Json& object, std::string_view name);

// Valid while `object` is neither changed nor destroyed.
std::string_view text_view(const morv_core::Json& object, std::string_view name);

}  // namespace morv_inference::lm_invoker::internal
