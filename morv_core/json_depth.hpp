// Bounded nesting for JSON that comes from outside.
//
// Provider bodies and model text can nest arrays and objects deeply enough to
// exhaust the stack of any recursive walk (printing, dumping, conversion to
// records). Code that parses or walks such JSON goes through these helpers:
//
//   Json body = morv_core::parse_json(text);        // JSONDecodeError / RecursionError
//   morv_core::check_json_depth(value);              // RecursionError past the limit
//
//   Json::object_t members;                          // a reader of its own builds
//   morv_core::JsonObjectBuilder object(members);    // objects in linear time
//   object.member("name") = "value";
//
// Depth counts containers: a scalar has depth 0, `[]` and `{}` depth 1,
// `[[1]]` depth 2. None of these functions recurses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/name_index.hpp"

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

// Builds the members of one object from names in text order, in time linear
// in their number whatever the names (a `NameIndex`, keyed per process; the
// object's own linear search would cost the square of the count). A repeated
// name keeps its first place and takes the last value, as `Json::parse` has
// it. Members are only added through the builder while it lives.
class JsonObjectBuilder {
 public:
  explicit JsonObjectBuilder(Json::object_t& members) : members_(&members) {}

  // The value of member `name`: a new null member at the end, or the one
  // already there, for the caller to overwrite.
  Json& member(std::string_view name);
  Json& member(std::string&& name);
  Json& member(const char* name) { return member(std::string_view(name)); }

 private:
  // The place of `name` among the members; their count when absent.
  std::size_t find(std::string_view name) const;
  auto name_at() const {
    return [members = members_](std::size_t place) -> std::string_view {
      return members->data()[place].first;
    };
  }

  Json::object_t* members_;
  NameIndex index_;
};

// Parses `text` as one JSON document. Raises `JSONDecodeError` for malformed
// text (a NUL byte anywhere included: the underlying parser would stop there
// and ignore what follows) and for numbers a double cannot hold (`1e400`), and `RecursionError`
// when the document nests deeper than `max_depth`, before building anything.
// Takes time linear in the text; a repeated member name keeps its first place
// and takes the last value.
Json parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace morv_core
