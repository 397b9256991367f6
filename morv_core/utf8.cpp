/*
 * Converts between UTF-8 bytes and code points, cuts text on code point boundaries, mends
 * malformed bytes and judges printability. Counting, cutting, checking and mending all step
 * forward by the length decode_utf8 returns, which is at least 1, so their loops end even on
 * malformed text. A printability question passes fixed range tests, then a process-wide cache, and
 * reaches a PCRE2 pattern only when the cache has no answer.
 */
#include "morv_core/utf8.hpp"

// Must come before the include: it makes the plain pcre2_ names stand for the 8-bit library, whose
// code units are the bytes of UTF-8.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <atomic>
#include <memory>

namespace morv_core {
namespace {

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Unicode categories come from PCRE2's tables, so they follow the Unicode
// version of the installed PCRE2.
class NonPrintableClass {
 public:
  NonPrintableClass() {
    int error = 0;
    PCRE2_SIZE offset = 0;
    const char* pattern = "[\\p{C}\\p{Z}]";
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                          PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED, &error, &offset, nullptr);
  }
  ~NonPrintableClass() { pcre2_code_free(code_); }
  NonPrintableClass(const NonPrintableClass&) = delete;
  NonPrintableClass& operator=(const NonPrintableClass&) = delete;

  bool matches(char32_t code_point) const {
    std::string encoded;
    append_utf8(encoded, code_point);
    // Match data is written during a match, so each call makes its own; the compiled pattern is
    // only read and can be shared between threads.
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(encoded.data()), encoded.size(),
                               0, 0, data, nullptr);
    pcre2_match_data_free(data);
    return rc > 0;
  }

 private:
  pcre2_code* code_ = nullptr;
};

// Caches the answer for the Basic Multilingual Plane: two bits per code point
// (unknown / printable / not printable).
class PrintableCache {
 public:
  bool lookup(char32_t code_point) {
    if (code_point >= kSize) {
      return !regex_.matches(code_point);
    }
    // Relaxed order is enough: threads that race on an unknown entry work out the same answer, and
    // no other data hangs on it.
    const std::uint8_t cached = cache_[code_point].load(std::memory_order_relaxed);
    if (cached != 0) {
      return cached == 1;
    }
    const bool printable = !regex_.matches(code_point);
    cache_[code_point].store(printable ? 1 : 2, std::memory_order_relaxed);
    return printable;
  }

 private:
  static constexpr char32_t kSize = 0x10000;
  NonPrintableClass regex_;
  // The trailing () sets all 65,536 one-byte entries to 0, the value lookup takes as unknown.
  std::unique_ptr<std::atomic<std::uint8_t>[]> cache_ { new std::atomic<std::uint8_t>[ kSize ]() };
};

}  // namespace

DecodedCodePoint decode_utf8(std::string_view text, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  // Covers one byte only, so the caller resumes at the very next one: in E2 82 41 the first two
  // bytes come back as invalid, one by one, and 41 still decodes as A.
  const DecodedCodePoint invalid{byte, 1, false};
  if (byte < 0x80) {
    return {byte, 1, true};
  }
  std::size_t length = 0;
  char32_t code_point = 0;
  // Smallest value that needs this length. C0 80 would give 0, below 0x80, and is refused as
  // overlong.
  char32_t minimum = 0;
  if ((byte & 0xE0) == 0xC0) {
    length = 2;
    code_point = byte & 0x1F;
    minimum = 0x80;
  } else if ((byte & 0xF0) == 0xE0) {
    length = 3;
    code_point = byte & 0x0F;
    minimum = 0x800;
  } else if ((byte & 0xF8) == 0xF0) {
    length = 4;
    code_point = byte & 0x07;
    minimum = 0x10000;
  } else {
    return invalid;
  }
  if (pos + length > text.size()) {
    return invalid;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if (!is_continuation(next)) {
      return invalid;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    code_point = (code_point << 6) | (next & 0x3F);
  }
  if (code_point < minimum || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return invalid;
  }
  return {code_point, length, true};
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += decode_utf8(text, pos).length) {
    ++count;
  }
  return count;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_code_points) {
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < text.size() && count < max_code_points; ++count) {
    pos += decode_utf8(text, pos).length;
  }
  return text.substr(0, pos);
}

std::string_view utf8_suffix(std::string_view text, std::size_t max_code_points) {
  const std::size_t total = utf8_length(text);
  if (total <= max_code_points) {
    return text;
  }
  // With abcde and a limit of 2, total is 5, so the first 3 code points are skipped and de
  // remains.
  const std::size_t skip = utf8_prefix(text, total - max_code_points).size();
  return text.substr(skip);
}

std::string_view utf8_prefix_bytes(std::string_view text, std::size_t max_bytes) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = decode_utf8(text, pos).length;
    // A sequence that would cross the limit is left out whole: the three bytes of aé with a limit
    // of 2 give a.
    if (pos + length > max_bytes) {
      break;
    }
    pos += length;
  }
  return text.substr(0, pos);
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedCodePoint decoded = decode_utf8(text, pos);
    if (!decoded.valid) {
      return false;
    }
    pos += decoded.length;
  }
  return true;
}

namespace {

std::string repaired_utf8(std::string_view text, bool replace) {
  if (is_valid_utf8(text))
    return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedCodePoint decoded = decode_utf8(text, pos);
    if (decoded.valid) {
      out.append(text.substr(pos, decoded.length));
    } else if (replace) {
      append_utf8(out, 0xFFFD);
    }
    pos += decoded.length;
  }
  return out;
}

}  // namespace

std::string to_valid_utf8(std::string_view text) {
  return repaired_utf8(text, true);
}

std::string utf8_drop_invalid(std::string_view text) {
  return repaired_utf8(text, false);
}

bool is_printable(char32_t code_point) {
  if (code_point >= 0x20 && code_point < 0x7F) {
    return true;
  }
  if (code_point < 0xA0) {
    return false;
  }
  // These must stop here: append_utf8 would encode them without complaint, PCRE2 would refuse the
  // bytes as invalid UTF-8, and its negative result would count as no match, thus printable.
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return false;
  }
  // Built on the first call that gets this far, so ASCII-only use neither compiles the pattern nor
  // allocates the table.
  static PrintableCache cache;
  return cache.lookup(code_point);
}

}  // namespace morv_core
