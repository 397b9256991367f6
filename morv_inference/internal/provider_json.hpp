// Reading what a provider sends back: one vocabulary for every translator and
// operation namespace, each reader named for what it does with a member the
// answer leaves out.
//
//   const Json& usage = optional_member(response, "usage");  // null when absent
//   std::string text = optional_text(part, "text");          // "" unless a string
//   std::string id = required_text(record, "id");            // KeyError when absent
//   if (is_truthy(optional_member(item, "content"))) { /* ... */ }
//   body[key(Key::MODEL)] = model;                           // a wire key as a member name
//
// The optional readers never throw: a value that is not an object has no
// members, and the reference returned for an absent member is a shared null
// that lives for the whole program. The required readers raise
// `morv_core::KeyError` naming the missing member (Python's form, `'id'`), and
// `required_text` raises `morv_core::TypeError` for a member that is no text.
#pragma once

#include <string>
#include <string_view>

#include "morv_core/json.hpp"

namespace morv_inference::internal {

// A wire key as the JSON library's member name.
inline std::string key(std::string_view name) {
  return std::string(name);
}

const morv_core::Json& optional_member(const morv_core::Json& object, std::string_view name);
std::string optional_text(const morv_core::Json& object, std::string_view name);
// Valid while `object` is neither changed nor destroyed.
std::string_view optional_text_view(const morv_core::Json& object, std::string_view name);

const morv_core::Json& required_member(const morv_core::Json& record, std::string_view name);
std::string required_text(const morv_core::Json& record, std::string_view name);

// The text of a string value, empty for anything else.
std::string text_of(const morv_core::Json& value);

// Python's truth value: null, false, 0, "" and empty containers are false.
bool is_truthy(const morv_core::Json& value) noexcept;

// True when the item's "type" member is the string `type`.
bool has_type(const morv_core::Json& item, std::string_view type);

}  // namespace morv_inference::internal
