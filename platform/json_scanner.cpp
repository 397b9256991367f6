#include "platform/json_scanner.hpp"

#include <array>
#include <bit>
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

bool is_whitespace(unsigned char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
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
const unsigned char* skip_plain(const unsigned char* at, const unsigned char* end) {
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
      return at + std::countr_one(plain);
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

}  // namespace

bool JsonScanner::begin(const std::string& text) {
  at_ = reinterpret_cast<const unsigned char*>(text.c_str());
  end_ = at_ + text.size();
  if (text.starts_with(kByteOrderMark)) {
    at_ += kByteOrderMark.size();
  }
  skip_whitespace();
  if (*at_ != '{') {
    return false;
  }
  ++at_;
  skip_whitespace();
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
  if (*at_ != '"') {
    return false;
  }
  const unsigned char* start = ++at_;
  at_ = skip_plain(at_, end_);
  // A key with an escape or a non-ASCII byte is left to the full parser.
  if (*at_ != '"') {
    return false;
  }
  key = view(start, at_);
  ++at_;
  skip_whitespace();
  if (*at_ != ':') {
    return false;
  }
  ++at_;
  skip_whitespace();
  if (!read_value(value, 1)) {
    return false;
  }
  skip_whitespace();
  if (*at_ == ',') {
    ++at_;
    skip_whitespace();
    more = true;
    return true;
  }
  if (*at_ == '}') {
    ++at_;
    more = false;
    return true;
  }
  return false;
}

bool JsonScanner::end() {
  skip_whitespace();
  return at_ == end_;
}

bool JsonScanner::read_value(ScannedValue& value, int depth) {
  const unsigned char* start = at_;
  bool read = false;
  value.text = {};
  switch (*at_) {
    case '"':
      value.kind = ScannedValue::Kind::kString;
      read = read_string(value.text, depth == 1);
      break;
    case '{':
      value.kind = ScannedValue::Kind::kObject;
      read = skip_container('}', depth + 1);
      break;
    case '[':
      value.kind = ScannedValue::Kind::kArray;
      read = skip_container(']', depth + 1);
      break;
    case 't':
      value.kind = ScannedValue::Kind::kTrue;
      read = read_literal("true");
      break;
    case 'f':
      value.kind = ScannedValue::Kind::kFalse;
      read = read_literal("false");
      break;
    case 'n':
      value.kind = ScannedValue::Kind::kNull;
      read = read_literal("null");
      break;
    default:
      value.kind = ScannedValue::Kind::kNumber;
      read = read_number();
      break;
  }
  value.raw = view(start, at_);
  return read;
}

bool JsonScanner::skip_container(unsigned char close, int depth) {
  if (depth > kMaxDepth) {
    return false;
  }
  ++at_;
  skip_whitespace();
  if (*at_ == close) {
    ++at_;
    return true;
  }
  ScannedValue inner;
  for (;;) {
    if (close == '}') {
      std::string_view key;
      if (*at_ != '"' || !read_string(key, false)) {
        return false;
      }
      skip_whitespace();
      if (*at_ != ':') {
        return false;
      }
      ++at_;
      skip_whitespace();
    }
    if (!read_value(inner, depth)) {
      return false;
    }
    skip_whitespace();
    if (*at_ == ',') {
      ++at_;
      skip_whitespace();
    } else if (*at_ == close) {
      ++at_;
      return true;
    } else {
      return false;
    }
  }
}

// Decodes only when asked: nested strings are checked, not kept. Text with
// no escape is reported where it lies.
bool JsonScanner::read_string(std::string_view& text, bool decode) {
  const unsigned char* start = ++at_;
  at_ = skip_plain(at_, end_);
  bool escaped = false;
  while (*at_ != '"') {
    const unsigned char c = *at_;
    if (c == '\\') {
      if (decode && !escaped) {
        scratch_.assign(reinterpret_cast<const char*>(start),
                        static_cast<std::size_t>(at_ - start));
      }
      escaped = true;
      if (!read_escape(decode)) {
        return false;
      }
      continue;
    }
    const unsigned char* run = at_;
    if (c >= 0x80) {
      if (!read_utf8()) {
        return false;
      }
    } else if (kPlain[c]) {
      at_ = skip_plain(at_, end_);
    } else {
      return false;  // a control character, NUL included
    }
    if (decode && escaped) {
      scratch_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(at_ - run));
    }
  }
  text = decode && escaped ? std::string_view(scratch_) : view(start, at_);
  ++at_;
  return true;
}

bool JsonScanner::read_escape(bool decode) {
  ++at_;
  char plain = 0;
  switch (*at_) {
    case '"':
    case '\\':
    case '/':
      plain = static_cast<char>(*at_);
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
      ++at_;
      char32_t code = 0;
      if (!read_hex4(code)) {
        return false;
      }
      // A surrogate stands only as the first half of a pair.
      if (code >= 0xDC00 && code <= 0xDFFF) {
        return false;
      }
      if (code >= 0xD800 && code <= 0xDBFF) {
        char32_t low = 0;
        if (*at_ != '\\' || *++at_ != 'u') {
          return false;
        }
        ++at_;
        if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) {
          return false;
        }
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      }
      if (decode) {
        morv_core::append_utf8(scratch_, code);
      }
      return true;
    }
    default:
      return false;
  }
  ++at_;
  if (decode) {
    scratch_.push_back(plain);
  }
  return true;
}

// Digit by digit, so that the NUL past the text stops it.
bool JsonScanner::read_hex4(char32_t& code) {
  code = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(*at_);
    if (digit < 0) {
      return false;
    }
    code = (code << 4) | static_cast<char32_t>(digit);
    ++at_;
  }
  return true;
}

// Well-formed UTF-8 only: no overlong form, no surrogate, nothing past
// U+10FFFF, as the full parser requires.
bool JsonScanner::read_utf8() {
  const unsigned char lead = *at_;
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
    return false;
  }
  ++at_;
  if (*at_ < low || *at_ > high) {
    return false;
  }
  ++at_;
  for (int i = 1; i < follow; ++i) {
    if ((*at_ & 0xC0) != 0x80) {
      return false;
    }
    ++at_;
  }
  return true;
}

bool JsonScanner::read_number() {
  const unsigned char* at = at_;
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
    return false;
  }
  if (*at == '.') {
    ++at;
    if (!is_digit(*at)) {
      return false;
    }
    while (is_digit(*at)) {
      ++at;
    }
  }
  const bool fits = at - at_ <= kMaxNumber;
  at_ = at;
  // An exponent can take a number past a double's range, which the full
  // parser refuses: left to it.
  return fits && *at != 'e' && *at != 'E';
}

bool JsonScanner::read_literal(std::string_view word) {
  for (const char c : word) {
    if (*at_ != static_cast<unsigned char>(c)) {
      return false;
    }
    ++at_;
  }
  return true;
}

void JsonScanner::skip_whitespace() {
  const unsigned char* at = at_;
  while (is_whitespace(*at)) {
    ++at;
  }
  at_ = at;
}

}  // namespace platform
