/*
 * Case conversion decodes UTF-8 into code points, maps them one by one and encodes the results
 * again. decode keeps a validity flag beside each code point, and transform uses it to copy
 * undecodable bytes through while a callback maps the rest; title casing runs its own loop because
 * it carries state between characters. Upper and title mappings look in a small table first, then
 * ask the C library through one shared locale, or fall back to ASCII rules if that locale cannot
 * be opened. Lowering receives the whole sequence and an index, since Σ depends on its neighbours.
 */
#include "morv_core/unicode_case.hpp"

#include <locale.h>
#include <wctype.h>

#include <array>
#include <vector>

#include "morv_core/utf8.hpp"

namespace morv_core {
namespace {

// Opened once, never changed: towupper_l and friends only read it.
locale_t unicode_locale() {
  // Initialisation of a function-local static runs once even with several threads. A failed
  // newlocale leaves a null handle for the rest of the process, so the callers test for null
  // before using it.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return locale;
}

// One code point in, one out: ß comes back unchanged because "SS" does not fit. Without a locale,
// subtracting 32 maps 'a' (97) to 'A' (65) and non-ASCII letters stay as they are.
char32_t simple_upper(char32_t c) {
  locale_t locale = unicode_locale();
  return locale == nullptr ? (c >= 'a' && c <= 'z' ? c - 32 : c)
                           : static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale));
}

char32_t simple_lower(char32_t c) {
  locale_t locale = unicode_locale();
  return locale == nullptr ? (c >= 'A' && c <= 'Z' ? c + 32 : c)
                           : static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

// A mapping in either direction is proof enough. The class test below adds letters that have no
// simple counterpart, such as ß.
bool is_cased(char32_t c) {
  if (simple_upper(c) != c || simple_lower(c) != c) {
    return true;
  }
  locale_t locale = unicode_locale();
  return locale != nullptr &&
         (iswupper_l(static_cast<wint_t>(c), locale) || iswlower_l(static_cast<wint_t>(c), locale));
}

// Without a locale the mapping stands in for the class: 'A' lowers to something else, so it is
// upper case; '1' does not, so it is not.
bool is_upper_char(char32_t c) {
  locale_t locale = unicode_locale();
  return locale != nullptr ? iswupper_l(static_cast<wint_t>(c), locale) != 0 : simple_lower(c) != c;
}

// 'ß' has no simple upper case but is a lower case letter all the same.
bool is_lower_char(char32_t c) {
  locale_t locale = unicode_locale();
  return locale != nullptr ? iswlower_l(static_cast<wint_t>(c), locale) != 0 : simple_upper(c) != c;
}

// The views point at string literals, so they stay valid for the whole run. The two results differ
// where one letter expands to several: ß gives "SS" in upper case but "Ss" at the start of a word.
struct FullMapping {
  char32_t from;
  std::u32string_view upper;
  std::u32string_view title;
};

// Python's unconditional full mappings where they differ from the simple ones.
constexpr std::array<FullMapping, 24> kFullMappings = {{
    {U'\u00DF', U"SS", U"Ss"},            // ß
    {U'\u0149', U"\u02BCN", U"\u02BCN"},  // ŉ
    {U'\u01F0', U"J\u030C", U"J\u030C"},  // ǰ
    {U'\u0390', U"\u0399\u0308\u0301", U"\u0399\u0308\u0301"},
    {U'\u03B0', U"\u03A5\u0308\u0301", U"\u03A5\u0308\u0301"},
    {U'\u0587', U"\u0535\u0552", U"\u0535\u0582"},  // և
    {U'\u1E96', U"H\u0331", U"H\u0331"},
    {U'\u1E97', U"T\u0308", U"T\u0308"},
    {U'\u1E98', U"W\u030A", U"W\u030A"},
    {U'\u1E99', U"Y\u030A", U"Y\u030A"},
    {U'\u1E9A', U"A\u02BE", U"A\u02BE"},
    {U'\u1FB3', U"\u0391\u0399", U"\u1FBC"},  // ᾳ
    {U'\u1FC3', U"\u0397\u0399", U"\u1FCC"},  // ῃ
    {U'\u1FF3', U"\u03A9\u0399", U"\u1FFC"},  // ῳ
    {U'\uFB00', U"FF", U"Ff"},
    {U'\uFB01', U"FI", U"Fi"},
    {U'\uFB02', U"FL", U"Fl"},
    {U'\uFB03', U"FFI", U"Ffi"},
    {U'\uFB04', U"FFL", U"Ffl"},
    {U'\uFB05', U"ST", U"St"},
    {U'\uFB06', U"ST", U"St"},
    {U'\u0130', U"\u0130", U"\u0130"},  // İ stays; its lower case is below
    {U'\u1E9E', U"\u1E9E", U"\u1E9E"},  // ẞ
    {U'\u0345', U"\u0399", U"\u0399"},
}};

// A null result means the simple mapping applies. Otherwise the pointer refers to the constant
// table, so callers may keep it.
const FullMapping* full_mapping(char32_t c) {
  for (const FullMapping& mapping : kFullMappings) {
    if (mapping.from == c) {
      return &mapping;
    }
  }
  return nullptr;
}

// The letter pairs whose title case is neither their upper nor lower case.
char32_t title_char(char32_t c) {
  // Each group holds the upper, title and lower form of one letter pair, so any of the three lands
  // on the middle one. simple_upper would give the fully capital form instead.
  switch (c) {
    case U'\u01C4':
    case U'\u01C5':
    case U'\u01C6':
      return U'\u01C5';
    case U'\u01C7':
    case U'\u01C8':
    case U'\u01C9':
      return U'\u01C8';
    case U'\u01CA':
    case U'\u01CB':
    case U'\u01CC':
      return U'\u01CB';
    case U'\u01F1':
    case U'\u01F2':
    case U'\u01F3':
      return U'\u01F2';
    default:
      return simple_upper(c);
  }
}

// Callers pass an empty `valid`, so that valid[i] describes points[i]. Progress depends on a
// non-zero decoded length.
std::vector<char32_t> decode(std::string_view text, std::vector<bool>& valid) {
  std::vector<char32_t> points;
  for (std::size_t pos = 0; pos < text.size();) {
    DecodedCodePoint decoded = decode_utf8(text, pos);
    points.push_back(decoded.code_point);
    valid.push_back(decoded.valid);
    pos += decoded.length;
  }
  return points;
}

void append(std::string& out, std::u32string_view points) {
  for (char32_t c : points) {
    append_utf8(out, c);
  }
}

void append_upper(std::string& out, char32_t c) {
  // The table has to come first: simple_upper would return ß as it is and "SS" would never be
  // written.
  if (const FullMapping* full = full_mapping(c)) {
    append(out, full->upper);
    return;
  }
  append_utf8(out, simple_upper(c));
}

void append_title(std::string& out, char32_t c) {
  if (const FullMapping* full = full_mapping(c)) {
    append(out, full->title);
    return;
  }
  append_utf8(out, title_char(c));
}

// Σ becomes ς at the end of a word: after a cased letter, before none.
bool is_final_sigma(const std::vector<char32_t>& points, std::size_t i) {
  bool before = false;
  // The decrement sits in the condition, so the unsigned index runs from i - 1 down to 0 without
  // wrapping, and i == 0 skips the loop. Apostrophes and full stops are stepped over; any other
  // uncased character ends the search. In "ΟΔΟΣ" the sigma at 3 finds Ο at 2 and nothing after it,
  // so it is final.
  for (std::size_t j = i; j-- > 0;) {
    if (is_cased(points[j])) {
      before = true;
      break;
    }
    if (points[j] != U'\'' && points[j] != U'\u2019' && points[j] != U'.') {
      break;
    }
  }
  if (!before) {
    return false;
  }
  for (std::size_t j = i + 1; j < points.size(); ++j) {
    if (is_cased(points[j])) {
      return false;
    }
    if (points[j] != U'\'' && points[j] != U'\u2019' && points[j] != U'.') {
      break;
    }
  }
  return true;
}

void append_lower(std::string& out, const std::vector<char32_t>& points, std::size_t i) {
  char32_t c = points[i];
  // İ lowers to two code points, i and a combining dot above, which simple_lower cannot return.
  if (c == U'\u0130') {
    append(out, U"i\u0307");
  } else if (c == U'\u03A3' && is_final_sigma(points, i)) {
    append_utf8(out, U'\u03C2');
  } else {
    append_utf8(out, simple_lower(c));
  }
}

// `each` gets the full sequence of source code points, not the output so far, so looking at
// neighbours is unaffected by earlier conversions.
template <typename Each>
std::string transform(std::string_view text, Each each) {
  std::vector<bool> valid;
  std::vector<char32_t> points = decode(text, valid);
  std::string out;
  // Only a starting size: the output can outgrow it, as when ŉ (two bytes) becomes ʼN (three).
  out.reserve(text.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!valid[i]) {
      // The raw byte is appended directly; append_utf8 would encode 0xFF as two bytes and change
      // the text.
      out += static_cast<char>(points[i]);
      continue;
    }
    each(out, points, i);
  }
  return out;
}

}  // namespace

std::string unicode_upper(std::string_view text) {
  return transform(text, [](std::string& out, const std::vector<char32_t>& points, std::size_t i) {
    append_upper(out, points[i]);
  });
}

std::string unicode_lower(std::string_view text) {
  return transform(text, [](std::string& out, const std::vector<char32_t>& points, std::size_t i) {
    append_lower(out, points, i);
  });
}

// Both sigmas fold to σ before append_lower can choose ς by position, so "ΟΔΟΣ" and "οδος" fold
// alike.
std::string unicode_casefold(std::string_view text) {
  return transform(text, [](std::string& out, const std::vector<char32_t>& points, std::size_t i) {
    char32_t c = points[i];
    if (c == U'\u00DF' || c == U'\u1E9E') {
      out += "ss";
    } else if (c == U'\u03C2' || c == U'\u03A3') {
      append_utf8(out, U'\u03C3');
    } else if (const FullMapping* full = full_mapping(c); full != nullptr && c >= U'\uFB00') {
      // The ligatures fold to their letters.
      for (char32_t letter : full->upper) {
        // The table stores capitals, so ﬃ is read as "FFI" and lowered letter by letter to "ffi".
        append_utf8(out, simple_lower(letter));
      }
    } else {
      append_lower(out, points, i);
    }
  });
}

std::string unicode_swapcase(std::string_view text) {
  return transform(text, [](std::string& out, const std::vector<char32_t>& points, std::size_t i) {
    char32_t c = points[i];
    // The class is tested before converting, so characters that are neither upper nor lower case
    // are copied. A lower case ß expands to "SS".
    if (is_upper_char(c)) {
      append_lower(out, points, i);
    } else if (is_lower_char(c)) {
      append_upper(out, c);
    } else {
      append_utf8(out, c);
    }
  });
}

std::string unicode_title(std::string_view text) {
  std::vector<bool> valid;
  std::vector<char32_t> points = decode(text, valid);
  std::string out;
  // Tells whether the preceding source character was cased, and so whether a word is under way. An
  // apostrophe is uncased, so "they're" becomes "They'Re".
  bool previous_cased = false;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!valid[i]) {
      out += static_cast<char>(points[i]);
      // An undecodable byte ends the word, so the next letter gets title case.
      previous_cased = false;
    } else if (previous_cased) {
      append_lower(out, points, i);
      previous_cased = is_cased(points[i]);
    } else {
      append_title(out, points[i]);
      previous_cased = is_cased(points[i]);
    }
  }
  return out;
}

std::string unicode_capitalize(std::string_view text) {
  return transform(text, [](std::string& out, const std::vector<char32_t>& points, std::size_t i) {
    // The index counts code points, not bytes, so a multi-byte first letter is handled whole.
    if (i == 0) {
      append_title(out, points[i]);
    } else {
      append_lower(out, points, i);
    }
  });
}

namespace {

// At least one character of case `wanted` and none of case `other`.
bool all_cased(std::string_view text, bool (*wanted)(char32_t), bool (*other)(char32_t)) {
  bool cased = false;
  std::vector<bool> valid;
  for (char32_t c : decode(text, valid)) {
    // One character of the other case settles the answer. Digits and punctuation count for neither
    // side: "a1" is lower case, while "123" and the empty text yield false.
    if (other(c)) {
      return false;
    }
    cased = cased || wanted(c);
  }
  return cased;
}

}  // namespace

bool unicode_is_lower(std::string_view text) {
  return all_cased(text, is_lower_char, is_upper_char);
}

bool unicode_is_upper(std::string_view text) {
  return all_cased(text, is_upper_char, is_lower_char);
}

bool is_unicode_alpha(char32_t c) {
  locale_t locale = unicode_locale();
  if (locale == nullptr) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  return iswalpha_l(static_cast<wint_t>(c), locale) && !is_unicode_digit(c);
}

bool is_unicode_digit(char32_t c) {
  locale_t locale = unicode_locale();
  // ASCII digits are settled here, so they are recognised even without a locale.
  if (c >= '0' && c <= '9') {
    return true;
  }
  return locale != nullptr && c > 0x7f && iswdigit_l(static_cast<wint_t>(c), locale);
}

bool is_unicode_space(char32_t c) {
  // A fixed list, independent of the locale, so the answer is the same when the locale could not
  // be opened. It includes the no-break spaces and the separators 0x1C to 0x1F.
  switch (c) {
    case U' ':
    case U'\t':
    case U'\n':
    case U'\r':
    case U'\f':
    case U'\v':
    case U'\x1c':
    case U'\x1d':
    case U'\x1e':
    case U'\x1f':
    case U'\x85':
    case U'\u00A0':
    case U'\u1680':
    case U'\u2028':
    case U'\u2029':
    case U'\u202F':
    case U'\u205F':
    case U'\u3000':
      return true;
    default:
      // The run of typographic spaces is contiguous and ends at U+200A; the zero width space
      // U+200B falls outside.
      return c >= U'\u2000' && c <= U'\u200A';
  }
}

}  // namespace morv_core
