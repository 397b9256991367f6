// Base64 (RFC 4648, standard alphabet) for the whole library: attachment
// payloads, Basic credentials, data URLs.
//
// Three entry points with different tolerance:
//   - `base64_encode`: padded output, no line breaks.
//   - `base64_decode`: the lenient reading used when callers hand us base64 of
//     their own: characters outside the alphabet (line breaks, blanks) are
//     skipped and decoding stops at the padding that completes the last group.
//     A payload whose length does not fit raises `morv_core::ValueError`.
//   - `base64_decode_strict`: accepts only groups of four alphabet characters,
//     the last one optionally padded with one or two "="; returns nothing for
//     anything else. Used where a text must be told apart from base64.
//     `base64_decode_strict_into` is the same reading into storage of the
//     caller's (`base64_decoded_capacity(text)` bytes), for payloads decoded
//     straight into where they go.
// Bytes are carried in `std::string`, as everywhere in the library.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morv_core {

std::string base64_encode(std::string_view bytes);

std::string base64_decode(std::string_view text);

std::optional<std::string> base64_decode_strict(std::string_view text);

constexpr std::size_t base64_decoded_capacity(std::string_view text) {
  return text.size() / 4 * 3;
}
// The number of bytes written to `out`, or none where `base64_decode_strict`
// returns none (`out` then holds garbage).
std::optional<std::size_t> base64_decode_strict_into(std::string_view text, unsigned char* out);

// Base64url without padding (RFC 7515, the JOSE encoding), and its strict
// reading: nullopt for a character outside the URL-safe alphabet, for padding
// and for a length no encoding has.
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace morv_core
