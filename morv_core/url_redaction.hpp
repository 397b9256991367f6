// Log-safe forms of URLs and long texts, for log lines and error messages.
//
// `redact_url` keeps what helps a reader of a log line (scheme, host, port,
// path) and drops what may carry secrets: the user information becomes one
// mask, and parameters, query and fragment go. URLs are split by the generic
// syntax of RFC 3986 as Python's `urlsplit` reads it: the scheme up to the
// first ":", the network location after "//" up to "/", "?" or "#",
// user information up to the last "@", parameters after ";" in the last
// path segment only. A URL that does not split cleanly (an unbalanced
// bracket, a bad port) comes back as given, user information masked. Both functions count
// lengths in Unicode code points and never split one.
//
//   redact_url("https://user:pw@Example.com:8443/a?k=v");  // "https://***@example.com:8443/a"
//   truncate_text("abcdef", 3);                             // "abc..."
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace morv_core {

// Appended behind a cut text; not counted within the limit.
inline constexpr std::string_view ELLIPSIS = "...";
// Stands for the whole user information of a URL.
inline constexpr std::string_view ASTERISK = "***";

// `value` when it has at most `max_length` code points; otherwise its first
// `max_length` code points followed by `ELLIPSIS`.
std::string truncate_text(std::string_view value, std::size_t max_length);

// The redacted form of `url`, cut by `truncate_text`. Never throws.
std::string redact_url(std::string_view url,
                       std::size_t max_length = std::numeric_limits<std::size_t>::max());

}  // namespace morv_core
