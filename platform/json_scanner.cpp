#include "platform/json_scanner.hpp"

#include <array>
#include <cstddef>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "morv_core/utf8.hpp"

namespace platform {

namespace {

// Far below the full parser's limit: stream events nest a few levels.
constexpr int kMaxDepth = 64;
// Without an exponent, a number this long is well inside a double's range.
constexpr std::ptrdiff_t kMaxNumber = 32;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Bytes a string holds as they are: printable ASCII but quote and backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) {
    plain[c] = c != '"' && c != '\\';
  }
  return plain;
}();

constexpr std::array<bool, 256> kWhitespace = [] {
  std::array<bool, 256> whitespace{};
  for (const unsigned char c : {' ', '\n', '\r', '\t'}) {
    whitespace[c] = true;
  }
  return whitespace;
}();

bool is_whitespace(unsigned char c) {
  return kWhitespace[c];
}

bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

int hex_value(unsigned char c) {
  if (is_digit(c)) {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Sixteen bytes at a time while sixteen remain before the end, then byte by
// byte: a stream event's text is mostly plain keys and values. On a local
// pointer: a byte read through a member pointer could alias the member.
// Inlined: it runs for every key and string, most of them shorter than the
// sixteen bytes of one step, where a call costs about what the scan does.
[[gnu::always_inline]] inline const unsigned char* skip_plain(const unsigned char* at,
                                                              const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i below_space = _mm_set1_epi8(0x1F);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - at >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // Signed, bytes from 0x80 up are negative: greater than 0x1F is
    // printable ASCII.
    const __m128i printable = _mm_cmpgt_epi8(bytes, below_space);
    const __m128i stops =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
    const unsigned plain =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(stops, printable)));
    if (plain != 0xFFFF) {
      // The complement has its sixteen upper bits set, so it is never zero:
      // no test for zero, as `std::countr_one` makes, is needed.
      return at + __builtin_ctz(~plain);
    }
    at += 16;
  }
#endif
  while (kPlain[*at]) {
    ++at;
  }
  return at;
}

std::string_view view(const unsigned char* from, const unsigned char* to) {
  return {reinterpret_cast<const char*>(from), static_cast<std::size_t>(to - from)};
}

using Cursor = const unsigned char*;

// Whitespace is rare between the tokens of an event: most bytes leave at
// the first comparison, before the bound and the table are read. Bounded:
// the byte past the text may be the LF that ends its line.
Cursor skip_whitespace(Cursor at, Cursor end) {
  while (*at <= ' ' && at != end && is_whitespace(*at)) {
    ++at;
  }
  return at;
}

// Whether the next token, past any whitespace, opens with `token`; `at` is
// moved onto it. The token is looked for first: events rarely hold
// whitespace between tokens.
[[gnu::always_inline]] inline bool at_token(Cursor& at, unsigned char token, Cursor end) {
  if (*at == token) [[likely]] {
    return true;
  }
  at = skip_whitespace(at, end);
  return *at == token;
}

// The bytes that may follow a scanned text: none continues a token.
bool stops_scan(unsigned char c) {
  return c == '\0' || c == '\n' || c == '\r';
}

// Digit by digit, so that the byte past the text stops it.
Cursor read_hex4(Cursor at, char32_t& code) {
  code = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(*at);
    if (digit < 0) {
      return nullptr;
    }
    code = (code << 4) | static_cast<char32_t>(digit);
    ++at;
  }
  return at;
}

// Well-formed UTF-8 only: no overlong form, no surrogate, nothing past
// U+10FFFF, as the full parser requires.
Cursor read_utf8(Cursor at) {
  const unsigned char lead = *at;
  int follow = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    follow = 1;
  } else if (lead == 0xE0) {
    follow = 2;
    low = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    follow = 2;
  } else if (lead == 0xED) {
    follow = 2;
    high = 0x9F;
  } else if (lead == 0xF0) {
    follow = 3;
    low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    follow = 3;
  } else if (lead == 0xF4) {
    follow = 3;
    high = 0x8F;
  } else {
    return nullptr;
  }
  ++at;
  if (*at < low || *at > high) {
    return nullptr;
  }
  ++at;
  for (int i = 1; i < follow; ++i) {
    if ((*at & 0xC0) != 0x80) {
      return nullptr;
    }
    ++at;
  }
  return at;
}

// Inlined: most events carry a few small numbers (indexes, counts).
[[gnu::always_inline]] inline Cursor read_number(Cursor at) {
  const Cursor start = at;
  if (*at == '-') {
    ++at;
  }
  if (*at == '0') {
    ++at;
  } else if (*at >= '1' && *at <= '9') {
    while (is_digit(*at)) {
      ++at;
    }
  } else {
    return nullptr;
  }
  if (*at == '.') {
    ++at;
    if (!is_digit(*at)) {
      return nullptr;
    }
    while (is_digit(*at)) {
      ++at;
    }
  }
  // An exponent can take a number past a double's range, which the full
  // parser refuses: left to it.
  if (at - start > kMaxNumber || *at == 'e' || *at == 'E') {
    return nullptr;
  }
  return at;
}

Cursor read_literal(Cursor at, std::string_view word) {
  for (const char c : word) {
    if (*at != static_cast<unsigned char>(c)) {
      return nullptr;
    }
    ++at;
  }
  return at;
}

}  // namespace

// Decodes only when asked: nested strings are checked, not kept. Text with
// no escape is reported where it lies. Inlined: every key and most values
// are plain strings.
[[gnu::always_inline]] inline JsonScanner::Cursor JsonScanner::read_string(Cursor at,
                                                                           std::string_view& text,
                                                                           bool decode) {
  const Cursor start = ++at;
  at = skip_plain(at, end_);
  if (*at == '"') {
    text = view(start, at);  // the common case: no escape, no non-ASCII byte
    return at + 1;
  }
  return read_string_rest(start, at, text, decode);
}

// A member's value. Strings, numbers and empty lists, what nearly every
// member of an event holds, are read here without the calls and the switch
// of `read_value`.
[[gnu::always_inline]] inline JsonScanner::Cursor JsonScanner::read_member_value(
    Cursor at, ScannedValue& value) {
  const Cursor start = at;
  if (*at == '"') {
    value.kind = ScannedValue::Kind::kString;
    at = read_string(at, value.text, true);
  } else if (is_digit(*at) || *at == '-') {
    value.kind = ScannedValue::Kind::kNumber;
    value.text = {};
    at = read_number(at);
  } else if (*at == '[' && at[1] == ']') {
    // The bracket is no stop byte, so the byte after it is readable.
    value.kind = ScannedValue::Kind::kArray;
    value.text = {};
    at += 2;
  } else {
    return read_value(skip_whitespace(at, end_), value, 1);
  }
  if (at != nullptr) {
    value.raw = view(start, at);
  }
  return at;
}

bool JsonScanner::begin(std::string_view text) {
  Cursor at = reinterpret_cast<Cursor>(text.data());
  end_ = at + text.size();
  if (at == nullptr || !stops_scan(*end_)) {
    return false;  // the full parser decides a text this cannot stop in
  }
  if (text.starts_with(kByteOrderMark)) {
    at += kByteOrderMark.size();
  }
  at = skip_whitespace(at, end_);
  if (*at != '{') {
    return false;
  }
  at_ = skip_whitespace(at + 1, end_);
  return true;
}

bool JsonScanner::close_empty_object() {
  if (*at_ != '}') {
    return false;
  }
  ++at_;
  return true;
}

bool JsonScanner::next_member(std::string_view& key, ScannedValue& value, bool& more) {
  Cursor at = at_;
  if (!at_token(at, '"', end_)) {
    return false;
  }
  const Cursor start = ++at;
  at = skip_plain(at, end_);
  // A key with an escape or a non-ASCII byte is left to the full parser.
  if (*at != '"') {
    return false;
  }
  key = view(start, at);
  ++at;
  if (!at_token(at, ':', end_)) {
    return false;
  }
  at = read_member_value(at + 1, value);
  if (at == nullptr) {
    return false;
  }
  if (at_token(at, ',', end_)) {
    at_ = at + 1;
    more = true;
    return true;
  }
  if (*at == '}') {
    at_ = at + 1;
    more = false;
    return true;
  }
  return false;
}

bool JsonScanner::end() {
  return skip_whitespace(at_, end_) == end_;
}

JsonScanner::Cursor JsonScanner::read_value(Cursor at, ScannedValue& value, int depth) {
  const Cursor start = at;
  value.text = {};
  switch (*at) {
    case '"':
      value.kind = ScannedValue::Kind::kString;
      at = read_string(at, value.text, depth == 1);
      break;
    case '{':
      value.kind = ScannedValue::Kind::kObject;
      at = skip_container(at, '}', depth + 1);
      break;
    case '[':
      value.kind = ScannedValue::Kind::kArray;
      at = skip_container(at, ']', depth + 1);
      break;
    case 't':
      value.kind = ScannedValue::Kind::kTrue;
      at = read_literal(at, "true");
      break;
    case 'f':
      value.kind = ScannedValue::Kind::kFalse;
      at = read_literal(at, "false");
      break;
    case 'n':
      value.kind = ScannedValue::Kind::kNull;
      at = read_literal(at, "null");
      break;
    default:
      value.kind = ScannedValue::Kind::kNumber;
      at = read_number(at);
      break;
  }
  if (at != nullptr) {
    value.raw = view(start, at);
  }
  return at;
}

JsonScanner::Cursor JsonScanner::skip_container(Cursor at, unsigned char close, int depth) {
  if (depth > kMaxDepth) {
    return nullptr;
  }
  at = skip_whitespace(at + 1, end_);
  if (*at == close) {
    return at + 1;
  }
  ScannedValue inner;
  for (;;) {
    if (close == '}') {
      std::string_view key;
      if (*at != '"' || (at = read_string(at, key, false)) == nullptr) {
        return nullptr;
      }
      at = skip_whitespace(at, end_);
      if (*at != ':') {
        return nullptr;
      }
      at = skip_whitespace(at + 1, end_);
    }
    if ((at = read_value(at, inner, depth)) == nullptr) {
      return nullptr;
    }
    at = skip_whitespace(at, end_);
    if (*at == ',') {
      at = skip_whitespace(at + 1, end_);
    } else if (*at == close) {
      return at + 1;
    } else {
      return nullptr;
    }
  }
}

JsonScanner::Cursor JsonScanner::read_string_rest(Cursor start, Cursor at, std::string_view& text,
                                                  bool decode) {
  bool escaped = false;
  while (*at != '"') {
    const unsigned char c = *at;
    if (c == '\\') {
      if (decode && !escaped) {
        scratch_.assign(reinterpret_cast<const char*>(start), static_cast<std::size_t>(at - start));
      }
      escaped = true;
      if ((at = read_escape(at, decode)) == nullptr) {
        return nullptr;
      }
      continue;
    }
    const Cursor run = at;
    if (c >= 0x80) {
      if ((at = read_utf8(at)) == nullptr) {
        return nullptr;
      }
    } else if (kPlain[c]) {
      at = skip_plain(at, end_);
    } else {
      return nullptr;  // a control character, NUL included
    }
    if (decode && escaped) {
      scratch_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(at - run));
    }
  }
  text = decode && escaped ? std::string_view(scratch_) : view(start, at);
  return at + 1;
}

JsonScanner::Cursor JsonScanner::read_escape(Cursor at, bool decode) {
  ++at;
  char plain = 0;
  switch (*at) {
    case '"':
    case '\\':
    case '/':
      plain = static_cast<char>(*at);
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      char32_t code = 0;
      if ((at = read_hex4(at + 1, code)) == nullptr) {
        return nullptr;
      }
      // A surrogate stands only as the first half of a pair.
      if (code >= 0xDC00 && code <= 0xDFFF) {
        return nullptr;
      }
      if (code >= 0xD800 && code <= 0xDBFF) {
        char32_t low = 0;
        if (*at != '\\' || *++at != 'u') {
          return nullptr;
        }
        if ((at = read_hex4(at + 1, low)) == nullptr || low < 0xDC00 || low > 0xDFFF) {
          return nullptr;
        }
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      }
      if (decode) {
        morv_core::append_utf8(scratch_, code);
      }
      return at;
    }
    default:
      return nullptr;
  }
  if (decode) {
    scratch_.push_back(plain);
  }
  return at + 1;
}

}  // namespace platform
