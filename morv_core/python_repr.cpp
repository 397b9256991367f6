/*
 * Renders Json values as text the way Python does, in two forms: the repr/str form and the
 * json.dumps form. Each form is a recursive walk that appends to one output string and passes the
 * nesting level down, so the depth check can stop it before the stack runs out. Both walks share
 * the integer and finite-float formatting but quote strings differently. The public entry points
 * start a walk at level 0 with an empty string, so when a walk throws, the partial text is dropped
 * with that string.
 */
#include "morv_core/python_repr.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_core/utf8.hpp"

namespace morv_core {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
// Tails of the RecursionError message, telling which of the two walks hit the bound.
constexpr const char* kReprWhile = "while getting the repr of an object";
constexpr const char* kDumpsWhile = "while encoding a JSON object";

// Writes exactly `digits` hex digits, highest first, padding with zeros: 0xE9 with 4 digits gives
// 00e9. Bits above that width are dropped silently, so the caller must pick a width that holds the
// value.
void append_hex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(value >> shift) & 0xF]);
  }
}

// Python's escape of one non-printable code point inside a quoted text.
void append_python_escape(std::string& out, char32_t code_point) {
  if (code_point < 0x100) {
    out += "\\x";
    append_hex(out, code_point, 2);
  } else if (code_point < 0x10000) {
    out += "\\u";
    append_hex(out, code_point, 4);
  } else {
    out += "\\U";
    append_hex(out, code_point, 8);
  }
}

// Single quotes are the default. Double quotes are used only when the text has a single quote and
// no double one, so it's becomes "it's" unescaped. With both kinds present, single quotes enclose
// the text and the inner single ones get a backslash.
void append_repr_str(std::string& out, std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  const char quote = (has_single && !has_double) ? '"' : '\'';
  out.reserve(out.size() + text.size() + 2);
  out.push_back(quote);
  for (std::size_t pos = 0; pos < text.size();) {
    // The loop moves on by the decoded length, so it relies on decode_utf8 reporting at least one
    // byte even for an invalid sequence.
    const DecodedCodePoint decoded = decode_utf8(text, pos);
    const char32_t cp = decoded.code_point;
    if (!decoded.valid) {
      append_python_escape(out, cp);
    } else if (cp == static_cast<char32_t>(quote) || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (is_printable(cp)) {
      // The source bytes are copied as they stand, so printable non-ASCII text stays readable
      // UTF-8.
      out.append(text.substr(pos, decoded.length));
    } else {
      append_python_escape(out, cp);
    }
    pos += decoded.length;
  }
  out.push_back(quote);
}

// Unsigned values are read as uint64, because one above the int64 maximum, such as
// 18446744073709551615, would come out negative through the signed path.
std::string format_integer(const Json& value) {
  if (value.is_number_unsigned()) {
    return std::to_string(value.get<std::uint64_t>());
  }
  return std::to_string(value.get<std::int64_t>());
}

// `level` is the number of containers around `value`; past the library's
// nesting bound the walk stops with Python's error instead of the stack.
void enter_container(std::size_t level, const char* while_doing) {
  // The outermost container has level 0, so exactly kMaxJsonDepth nested containers pass and the
  // next one throws. Empty containers count too; scalars are not checked.
  if (level + 1 > kMaxJsonDepth) {
    throw RecursionError(std::string("maximum recursion depth exceeded ") + while_doing);
  }
}

// Strings inside containers are quoted here, and every nested value is visited with level + 1,
// which keeps the depth check exact.
void append_repr(std::string& out, const Json& value, std::size_t level) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "None";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "True" : "False";
      return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      out += format_integer(value);
      return;
    case Json::value_t::number_float:
      out += py_float_repr(value.get<double>());
      return;
    case Json::value_t::string:
      append_repr_str(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::binary: {
      const auto& bytes = value.get_binary();
      out += py_repr_bytes(
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      return;
    }
    case Json::value_t::array: {
      enter_container(level, kReprWhile);
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) {
          out += ", ";
        }
        first = false;
        append_repr(out, item, level + 1);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      enter_container(level, kReprWhile);
      out.push_back('{');
      bool first = true;
      // Members come out in the order the Json object iterates them; this form has no sorting.
      for (const auto& [key, item] : value.items()) {
        if (!first) {
          out += ", ";
        }
        first = false;
        append_repr_str(out, key);
        out += ": ";
        append_repr(out, item, level + 1);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

void append_json_quote(std::string& out, std::string_view text, bool ensure_ascii) {
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    // A run of printable ASCII other than the quote and the backslash goes
    // out as it stands, in one piece: most text is such runs.
    std::size_t plain = pos;
    // The run stops at 0x7F as well, since that byte must be escaped when `ensure_ascii` is set;
    // otherwise the default case below copies it.
    while (plain < text.size()) {
      const auto byte = static_cast<unsigned char>(text[plain]);
      if (byte < 0x20 || byte >= 0x7F || byte == '"' || byte == '\\') {
        break;
      }
      ++plain;
    }
    if (plain > pos) {
      out.append(text.substr(pos, plain - pos));
      pos = plain;
      // Going back to the loop condition matters: the run may have reached the end of the text,
      // where there is nothing left to decode.
      continue;
    }
    const DecodedCodePoint decoded = decode_utf8(text, pos);
    // An invalid sequence becomes the replacement character U+FFFD, whereas the repr form escapes
    // the code point the decoder reports.
    char32_t cp = decoded.valid ? decoded.code_point : 0xFFFD;
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        // Control characters below 0x20 are escaped whatever `ensure_ascii` says, as JSON forbids
        // them raw in a string.
        if (cp < 0x20 || (ensure_ascii && cp >= 0x7F)) {
          if (cp >= 0x10000) {
            const char32_t offset = cp - 0x10000;
            out += "\\u";
            append_hex(out, 0xD800 + (offset >> 10), 4);
            out += "\\u";
            append_hex(out, 0xDC00 + (offset & 0x3FF), 4);
          } else {
            out += "\\u";
            append_hex(out, cp, 4);
          }
        } else if (decoded.valid) {
          out.append(text.substr(pos, decoded.length));
        } else {
          // The replacement character is not in the source text, so it has to be encoded rather
          // than copied.
          append_utf8(out, cp);
        }
    }
    pos += decoded.length;
  }
  out.push_back('"');
}

namespace {

// Settings shared by one whole dumps walk, with the separator defaults already resolved. The
// options are held by reference and must outlive the walk.
struct DumpsContext {
  const JsonDumpsOptions& options;
  std::string item_separator;
  std::string key_separator;
};

// Call this only when `indent` is set, since it is dereferenced unchecked. An indent of 2 at level
// 3 gives a newline and six spaces; an indent of 0 gives the newline alone.
void append_newline_indent(std::string& out, const DumpsContext& context, int level) {
  out.push_back('\n');
  // Python repeats " " indent times, so a negative indent indents nothing.
  const int indent = std::max(*context.options.indent, 0);
  out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(level), ' ');
}

// Finite values print as in repr, but the special ones take the JSON-style names NaN and Infinity
// instead of nan and inf, and raise ValueError unless `allow_nan` is set.
std::string dumps_float(double value, bool allow_nan) {
  if (std::isfinite(value)) {
    return py_float_repr(value);
  }
  if (!allow_nan) {
    throw ValueError("Out of range float values are not JSON compliant");
  }
  if (std::isnan(value)) {
    return "NaN";
  }
  return value > 0 ? "Infinity" : "-Infinity";
}

void append_dumps(std::string& out, const Json& value, const DumpsContext& context, int level) {
  const bool indented = context.options.indent.has_value();
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      out += format_integer(value);
      return;
    case Json::value_t::number_float:
      out += dumps_float(value.get<double>(), context.options.allow_nan);
      return;
    case Json::value_t::string:
      append_json_quote(out, value.get_ref<const std::string&>(), context.options.ensure_ascii);
      return;
    case Json::value_t::binary:
      throw TypeError("Object of type bytes is not JSON serializable");
    case Json::value_t::array: {
      enter_container(static_cast<std::size_t>(level), kDumpsWhile);
      // Returning early keeps an empty container on one line even when indenting.
      if (value.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) {
          out += context.item_separator;
        }
        first = false;
        if (indented) {
          append_newline_indent(out, context, level + 1);
        }
        append_dumps(out, item, context, level + 1);
      }
      // Items sit one level deeper than their brackets, so the closing one returns to `level`:
      // with indent 2, a top-level [1] is a bracket, a line with two spaces and 1, then the
      // closing bracket on its own line.
      if (indented) {
        append_newline_indent(out, context, level);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      enter_container(static_cast<std::size_t>(level), kDumpsWhile);
      if (value.empty()) {
        out += "{}";
        return;
      }
      // Pointers let the members be sorted without copying them or reordering the input; they stay
      // valid because the walk never changes `value`.
      std::vector<std::pair<const std::string*, const Json*>> entries;
      entries.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) {
        entries.emplace_back(&it.key(), &it.value());
      }
      if (context.options.sort_keys) {
        // std::string compares bytes as unsigned, which for valid UTF-8 is code point order, the
        // order Python sorts its strings in.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return *a.first < *b.first; });
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : entries) {
        if (!first) {
          out += context.item_separator;
        }
        first = false;
        if (indented) {
          append_newline_indent(out, context, level + 1);
        }
        append_json_quote(out, *key, context.options.ensure_ascii);
        out += context.key_separator;
        append_dumps(out, *item, context, level + 1);
      }
      if (indented) {
        append_newline_indent(out, context, level);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

std::string py_float_repr(double value) {
  if (std::isnan(value)) {
    return "nan";
  }
  if (std::isinf(value)) {
    return value > 0 ? "inf" : "-inf";
  }
  // Shortest round-trip digits, then laid out the way Python's repr does.
  char buffer[64];
  // Without a precision argument, to_chars gives the fewest digits that read back as the same
  // double. That form is far shorter than the buffer; no terminator is written, so `result.ptr`
  // marks the end.
  const auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string sign;
  if (text.front() == '-') {
    sign = "-";
    text.remove_prefix(1);
  }
  const std::size_t e_pos = text.find('e');
  std::string digits;
  // Dropping the point leaves bare digits whose first one has the weight 10^exponent: 1.5e+03
  // becomes digits 15 and exponent 3.
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') {
      digits.push_back(c);
    }
  }
  int exponent = 0;
  const std::string_view exponent_text = text.substr(e_pos + 1);
  // from_chars accepts a leading minus but not a plus, so the plus is stepped over.
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);
  // One digit is always kept, so zero still has a digit to print and -0.0 comes out as -0.0.
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
  }

  std::string out = sign;
  // Python's repr uses plain notation from 1e-4 up to but not including 1e16: 0.0001 stays as it
  // is, while 0.00001 becomes 1e-05 and 1e16 becomes 1e+16.
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      out += "0.";
      // For 0.00123 the digits are 123 and the exponent is -3, so two zeros go between the point
      // and the digits.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
      // For 1500 the digits 15 are padded to four places, and the added .0 keeps the text
      // recognisable as a float. For 123.25 the digits 12325 are split after the third.
      if (digits.size() <= integer_digits) {
        out += digits;
        out.append(integer_digits - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, integer_digits);
        out.push_back('.');
        out += digits.substr(integer_digits);
      }
    }
    return out;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out += digits.substr(1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  const std::string magnitude = std::to_string(std::abs(exponent));
  // The exponent has at least two digits, as in 1.5e-07; three-digit ones are left alone.
  if (magnitude.size() < 2) {
    out.push_back('0');
  }
  out += magnitude;
  return out;
}

std::string py_repr_str(std::string_view text) {
  std::string out;
  append_repr_str(out, text);
  return out;
}

// Works byte by byte with no UTF-8 decoding, so a two-byte character appears as two \x escapes.
// The quote is chosen as for strings.
std::string py_repr_bytes(std::string_view bytes) {
  const bool has_single = bytes.find('\'') != std::string_view::npos;
  const bool has_double = bytes.find('"') != std::string_view::npos;
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out = "b";
  out.push_back(quote);
  for (const char c : bytes) {
    // Plain char may be signed; the cast keeps bytes from 0x80 up positive for the range tests and
    // the hex output.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == static_cast<unsigned char>(quote) || byte == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte >= 0x7F) {
      out += "\\x";
      append_hex(out, byte, 2);
    } else {
      out.push_back(c);
    }
  }
  out.push_back(quote);
  return out;
}

std::string py_repr(const Json& value) {
  std::string out;
  append_repr(out, value, 0);
  return out;
}

// Only a top-level string is returned bare; strings inside a list or mapping keep their quotes, so
// a list holding a prints as ['a'].
std::string py_str(const Json& value) {
  if (value.is_string()) {
    return value.get<std::string>();
  }
  return py_repr(value);
}

std::string json_dumps(const Json& value, const JsonDumpsOptions& options) {
  // With any indent set, even 0, a newline follows each item separator, so its default loses the
  // space that would otherwise trail on every line.
  DumpsContext context{
      options,
      options.item_separator.value_or(options.indent ? "," : ", "),
      options.key_separator.value_or(": "),
  };
  std::string out;
  append_dumps(out, value, context, 0);
  return out;
}

std::string json_quote(std::string_view text, bool ensure_ascii) {
  std::string out;
  append_json_quote(out, text, ensure_ascii);
  return out;
}

// The returned views point at string literals, so they stay valid after `value` is gone.
std::string_view py_type_name(const Json& value) noexcept {
  switch (value.type()) {
    case Json::value_t::null:
      return "NoneType";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "int";
    case Json::value_t::number_float:
      return "float";
    case Json::value_t::string:
      return "str";
    case Json::value_t::array:
      return "list";
    case Json::value_t::object:
      return "dict";
    default:
      return "bytes";
  }
}

}  // namespace morv_core
