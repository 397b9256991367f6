// Telling base64-encoded media apart from ordinary text.
//
// `base64_to_bytes` returns the decoded bytes when a text is strict base64
// (groups of four alphabet characters, the last optionally padded; no blanks or
// line breaks) and libmagic types the decoded content as one of the allowed
// MIME-type patterns; any other text comes back unchanged. Bad data is never an
// error: invalid base64 is logged at debug level, an unexpected failure (of
// libmagic, say) at error level, and the text is returned.
//
//   auto value = base64_to_bytes(text);
//   if (auto* media = std::get_if<MediaBytes>(&value)) { /* ... media->data ... */ }
//
// Patterns are shell-style wildcards ("image/*", "audio/x-?av", "[!t]ext/*")
// matched against the whole type without regard to letter case.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/static_table.hpp"

namespace morv_inference::utils {

extern const morv_core::StaticTable<std::vector<std::string>> DEFAULT_BASE64_ALLOWED_MIMETYPES;

// Decoded content, told apart from the unchanged text by its type.
struct MediaBytes {
  std::string data;
  friend bool operator==(const MediaBytes&, const MediaBytes&) = default;
};

using Base64Value = std::variant<std::string, MediaBytes>;

// `allowed_mimetypes` of nullopt switches the content check off: any strict
// base64 text gives its bytes.
Base64Value base64_to_bytes(std::string_view value,
                            const std::optional<std::vector<std::string>>& allowed_mimetypes =
                                DEFAULT_BASE64_ALLOWED_MIMETYPES);

// The same for a JSON value; throws morv_core::ValueError "Input must be a
// string." unless it is text.
Base64Value base64_json_to_bytes(const morv_core::Json& value,
                                 const std::optional<std::vector<std::string>>& allowed_mimetypes =
                                     DEFAULT_BASE64_ALLOWED_MIMETYPES);

// Lets `base64_to_bytes` take a JSON value directly; texts keep the overload above.
template <class J>
requires std::same_as<J, morv_core::Json> Base64Value
base64_to_bytes(const J& value, const std::optional<std::vector<std::string>>& allowed_mimetypes =
                                    DEFAULT_BASE64_ALLOWED_MIMETYPES) {
  return base64_json_to_bytes(value, allowed_mimetypes);
}

// Shell-style wildcard match of the whole `name`, ignoring ASCII letter case:
// "*" any run, "?" one character, "[abc]", "[a-z]" and "[!abc]" one character.
bool wildcard_match(std::string_view name, std::string_view pattern);

}  // namespace morv_inference::utils
