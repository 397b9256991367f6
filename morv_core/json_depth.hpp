// Bounded nesting for JSON that comes from outside.
//
// Provider bodies and model text can nest arrays and objects deeply enough to
// exhaust the stack of any recursive walk (printing, dumping, conversion to
// records). Code that parses or walks such JSON goes through these helpers:
//
//   Json body = morv_core::parse_json(text);        // JSONDecodeError / RecursionError
//   morv_core::check_json_depth(value);              // RecursionError past the limit
//
// Depth counts containers: a scalar has depth 0, `[]` and `{}` depth 1,
// `[[1]]` depth 2. None of these functions recurses.
#pragma once

#include <cstddef>
#include <string_view>

#include "morv_core/json.hpp"

namespace morv_core {

// Deep enough for any real provider body or model output, shallow enough that
// every recursive walk in the library stays far from the stack limit.
inline constexpr std::size_t kMaxJsonDepth = 512;

// The nesting depth of `value`, computed without recursion.
std::size_t json_depth(const Json& value);

// Raises `RecursionError` when `value` nests deeper than `max_depth`.
void check_json_depth(const Json& value, std::size_t max_depth = kMaxJsonDepth);

// The checks `parse_json` makes before parsing, for a reader of its own
// (simdjson) to make them in the same order: `RecursionError` when `text`
// nests deeper than `max_depth`, then `JSONDecodeError` for a NUL byte.
// Other malformed text is left to the parser.
void check_json_text(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Parses `text` as one JSON document. Raises `JSONDecodeError` for malformed
// text (a NUL byte anywhere included: the underlying parser would stop there
// and ignore what follows) and for numbers a double cannot hold (`1e400`), and `RecursionError`
// when the document nests deeper than `max_depth`, before building anything.
Json parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace morv_core
