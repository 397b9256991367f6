// How the Responses translator reads the service's JSON without trusting it.
//
//   const Json& status = get_value(response, Key::STATUS);   // null when absent
//   if (has_type(item, OutputType::MESSAGE) && is_set(get_value(item, Key::CONTENT))) ...
//
// Every read tolerates a missing member or a value of another kind: a reader
// that needs the value decides what its absence means. Nothing here throws.
#pragma once

#include <string>
#include <string_view>

#include "morv_core/json.hpp"

namespace morv_inference::lm_invoker::internal::openai_responses {

// A wire key as the JSON library's member name.
inline std::string key(std::string_view name) {
  return std::string(name);
}

// A mapping's entry, or null for a missing entry or a value that is no mapping.
const morv_core::Json& get_value(const morv_core::Json& object, std::string_view name);

// The text of a string value, empty for anything else.
std::string text_of(const morv_core::Json& value);

// Python's truthiness of a JSON value: null, false, 0, "", [] and {} are unset.
bool is_set(const morv_core::Json& value);

// True when the item's "type" is the string `type`.
bool has_type(const morv_core::Json& item, std::string_view type);

}  // namespace morv_inference::lm_invoker::internal::openai_responses
