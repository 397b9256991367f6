// Reads provider JSON into `Json` in one pass over simdjson's parse.
//
//   morv_core::Json body = platform::read_json(response.body);
//
// The result, and every error, is that of `morv_core::parse_json`: the same
// values with the same number kinds (non-negative integers unsigned, member
// order kept, the last of duplicate members winning), `JSONDecodeError` for
// malformed text and `RecursionError` past `max_depth`. Text that the fast
// reader declines (malformed, deeper than the limit, integers beyond 64
// bits, documents too large to parse in the reused buffers) goes to
// `morv_core::parse_json`, which decides it.
#pragma once

#include <cstddef>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/json_depth.hpp"

namespace platform {

morv_core::Json read_json(std::string_view text, std::size_t max_depth = morv_core::kMaxJsonDepth);

}  // namespace platform
