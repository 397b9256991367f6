// UTF-8 text as Unicode code points.
//
// Lengths in "characters" across the library are code points of UTF-8 text,
// and truncation never splits one. Decoding is lenient: a byte that does not
// start a valid sequence decodes as itself with `valid == false`, so callers
// can escape it instead of failing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morv_core {

struct DecodedCodePoint {
  char32_t code_point = 0;
  // Bytes consumed (1..4); 1 for an invalid byte.
  std::size_t length = 0;
  // False when the bytes at the position are not a well-formed sequence
  // (overlong forms and surrogates included); `code_point` is then the byte.
  bool valid = false;
};

// Decodes the code point that starts at `pos` (which must be < text.size()).
DecodedCodePoint decode_utf8(std::string_view text, std::size_t pos);

// Appends the UTF-8 encoding of `code_point` to `out`.
void append_utf8(std::string& out, char32_t code_point);

// Number of code points (an invalid byte counts as one).
std::size_t utf8_length(std::string_view text);

// The first `max_code_points` code points of `text`.
std::string_view utf8_prefix(std::string_view text, std::size_t max_code_points);

// The last `max_code_points` code points of `text`.
std::string_view utf8_suffix(std::string_view text, std::size_t max_code_points);

// The longest prefix of at most `max_bytes` bytes that ends on a code point
// boundary.
std::string_view utf8_prefix_bytes(std::string_view text, std::size_t max_bytes);

// True for text that is entirely well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// `text` with every byte that does not start a well-formed sequence replaced
// by U+FFFD; well-formed text comes back unchanged.
std::string to_valid_utf8(std::string_view text);
// The same with those bytes dropped (Python's errors="ignore").
std::string utf8_drop_invalid(std::string_view text);

// Python's `str.isprintable()` for one code point: false for controls,
// format characters, surrogates, private use, unassigned code points and
// separators other than the ASCII space.
bool is_printable(char32_t code_point);

}  // namespace morv_core
