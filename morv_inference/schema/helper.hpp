// Log-safe forms of URLs and long texts, as the schema records print them.
//
// One implementation serves the whole library (`morv_core/url_redaction.hpp`);
// this module gives it the schema's names and the schema's default length.
//
//   redact_url("https://user:pw@Example.com:8443/a?k=v");  // "https://***@example.com:8443/a"
//   truncate_text("abcdef", 3);                             // "abc..."
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "morv_core/url_redaction.hpp"

namespace morv_inference::schema {

using morv_core::ASTERISK;
using morv_core::ELLIPSIS;
using morv_core::truncate_text;

// The redacted form of `url`, cut to `max_length` code points. Never throws.
inline std::string redact_url(std::string_view url, std::size_t max_length = 50) {
  return morv_core::redact_url(url, max_length);
}

}  // namespace morv_inference::schema
