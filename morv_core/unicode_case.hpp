// Python's case operations on UTF-8 text, for every script.
//
//   morv_core::unicode_upper("straße");        // "STRASSE"
//   morv_core::unicode_title("éa b");          // "Éa B"
//   morv_core::unicode_lower("ΟΔΟΣ");          // "οδος", ending in the final sigma
//
// Simple mappings come from the C library's Unicode tables (the C.UTF-8
// locale, opened once and only read); the unconditional full mappings Python
// applies on top ('ß'.upper() == 'SS', 'İ'.lower() == 'i̇', the ligatures, the
// final sigma) come from a small table here. Invalid UTF-8 bytes pass through
// unchanged. Nothing here throws.
#pragma once

#include <string>
#include <string_view>

namespace morv_core {

std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);
// `str.casefold()`: lower case with the folds that erase case distinctions
// ('ß' -> "ss", 'ς' -> 'σ').
std::string unicode_casefold(std::string_view text);
std::string unicode_swapcase(std::string_view text);
// `str.title()`: a cased letter after an uncased character starts a word.
std::string unicode_title(std::string_view text);
// `str.capitalize()`: the first character in title case, the rest lower.
std::string unicode_capitalize(std::string_view text);

// Python's `str.islower()`, `str.isupper()`: at least one cased character,
// and every cased character of that case.
bool unicode_is_lower(std::string_view text);
bool unicode_is_upper(std::string_view text);

// Character classes of one code point, as `str.isalpha()` and friends see it.
bool is_unicode_alpha(char32_t code_point);
bool is_unicode_digit(char32_t code_point);
bool is_unicode_space(char32_t code_point);

}  // namespace morv_core
