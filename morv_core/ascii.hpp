// ASCII case helpers for protocol text: header names, schemes, host names,
// MIME types, environment keys.
//
// Only A-Z and a-z are folded, whatever the locale, so UTF-8 bytes pass
// through unchanged and results never depend on the process's locale.
//
//   morv_core::ascii_lower("Content-Type");          // "content-type"
//   morv_core::iequals("HTTPS", "https");            // true
#pragma once

#include <string>
#include <string_view>

namespace morv_core {

constexpr char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char ascii_upper(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ascii_lower(std::string_view text);

std::string ascii_upper(std::string_view text);

// Equal when compared with ASCII letters folded.
bool iequals(std::string_view a, std::string_view b) noexcept;

}  // namespace morv_core
