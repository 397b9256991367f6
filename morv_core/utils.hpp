// Small value helpers shared by every record, and the checks that callers
// reach through the utilities: `is_valid_url` (url_validation.hpp) and
// `check_optional_packages` (optional_packages.hpp) come with this header.
//
// `validate_enum<E>(value)` returns when `value` is the text value of a member
// of the string enumeration `E` and raises ValueError otherwise.
// `get_value_repr(value)` gives a short printable text of a value (a record's
// metadata, say): Python's repr with long texts cut to `max_text_length` code
// points followed by "...".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/string_enum.hpp"
#include "morv_core/url_validation.hpp"

namespace morv_core {

namespace utils_detail {

template <StringEnum E>
void validate_enum_text(std::string_view value) {
  if (try_parse_enum<E>(value)) {
    return;
  }
  std::string expected;
  for (const auto& entry : EnumTraits<E>::entries) {
    expected += expected.empty() ? "" : ", ";
    expected += py_repr_str(entry.value);
  }
  throw ValueError("Invalid " + std::string(EnumTraits<E>::name) + " value: " + py_repr_str(value) +
                   ". Expected one of: " + expected + ".");
}

}  // namespace utils_detail

// `value` may be a member (always valid), a text, or a JSON value (valid when
// it is a text naming a member's value).
template <StringEnum E, typename V>
void validate_enum(const V& value) {
  if constexpr (std::is_same_v<V, E>) {
    return;
  } else if constexpr (std::is_same_v<V, Json>) {
    if (!value.is_string()) {
      throw ValueError("Invalid " + std::string(EnumTraits<E>::name) + " value: " + py_repr(value) +
                       ". Expected a text value.");
    }
    utils_detail::validate_enum_text<E>(value.template get_ref<const std::string&>());
  } else {
    utils_detail::validate_enum_text<E>(std::string_view(value));
  }
}

inline constexpr std::size_t kValueReprMaxTextLength = 50;

std::string get_value_repr(const Json& value,
                           std::size_t max_text_length = kValueReprMaxTextLength);

}  // namespace morv_core
