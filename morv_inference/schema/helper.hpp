// Log-safe forms of URLs and long texts.
//
// `redact_url` keeps what helps a reader of a log line (scheme, host, port,
// path) and drops what may carry secrets: the user information becomes one
// mask, and parameters, query and fragment go. A URL that does not split
// cleanly comes back as given, user information masked. Both functions count
// lengths in Unicode code points and never split one.
//
//   redact_url("https://user:pw@Example.com:8443/a?k=v")  -> "https://***@example.com:8443/a"
//   truncate_text("abcdef", 3)                             -> "abc..."
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morv_inference::schema {

// Appended behind a cut text; not counted within the limit.
inline constexpr std::string_view ELLIPSIS = "...";
// Stands for the whole user information of a URL.
inline constexpr std::string_view ASTERISK = "***";

// `value` when it has at most `max_length` code points; otherwise its first
// `max_length` code points followed by `ELLIPSIS`.
std::string truncate_text(std::string_view value, std::size_t max_length);

// The redacted form of `url`, cut by `truncate_text`. Never throws.
std::string redact_url(std::string_view url, std::size_t max_length = 50);

}  // namespace morv_inference::schema
