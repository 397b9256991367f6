/*
 * Applies Python's formatting rules to values seen through FormatArgument. str_format walks a
 * template with FieldFormatter, which resolves a field's name to an argument, renders its layout
 * text (itself a template that may hold fields) and passes both to format_value. That parses the
 * layout and picks the text, integer or float path by the argument's kind. percent_format has its
 * own parser and padding in PercentFormatter and shares lower helpers such as to_base,
 * print_double and sign_text. Both formatters keep their place among the positional arguments as
 * state, so one object serves one template. Bad input is reported by throwing errors named after
 * Python's.
 */
#include "morv_core/python_format.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/utf8.hpp"

namespace morv_core {

// The default for arguments without attributes. Null means "no such attribute";
// FieldFormatter::resolve turns it into AttributeError.
std::unique_ptr<FormatArgument> FormatArgument::attribute(std::string_view) const {
  return nullptr;
}

// Null means "no such item" here too. The caller picks the error: resolve throws KeyError or
// IndexError, PercentFormatter::mapping_key throws KeyError.
std::unique_ptr<FormatArgument> FormatArgument::item(std::string_view,
                                                     std::optional<std::int64_t>) const {
  return nullptr;
}

FormatArgument::Kind JsonFormatArgument::kind() const {
  if (value_->is_null()) {
    return Kind::kNone;
  }
  if (value_->is_boolean()) {
    return Kind::kBool;
  }
  // True for signed and unsigned storage alike, so numbers above INT64_MAX count as integers as
  // well.
  if (value_->is_number_integer()) {
    return Kind::kInteger;
  }
  if (value_->is_number_float()) {
    return Kind::kFloat;
  }
  if (value_->is_string()) {
    return Kind::kText;
  }
  // Arrays fall into kOther. Like null and objects they take no layout: format_value throws
  // TypeError when a non-empty one is given.
  return value_->is_object() ? Kind::kMapping : Kind::kOther;
}

// The unsigned test must come before the read: a stored value above INT64_MAX read as int64_t
// would come out negative.
bool JsonFormatArgument::negative() const {
  return value_->is_number_integer() && !value_->is_number_unsigned() &&
         value_->get<std::int64_t>() < 0;
}

// Together with negative() this carries an integer as sign and absolute value, so the range from
// INT64_MIN to UINT64_MAX fits without a wider type. Floats and non-numbers give 0, which is no
// answer about their value; callers look at kind() first.
std::uint64_t JsonFormatArgument::magnitude() const {
  if (value_->is_boolean()) {
    return value_->get<bool>() ? 1 : 0;
  }
  if (value_->is_number_unsigned()) {
    return value_->get<std::uint64_t>();
  }
  if (value_->is_number_integer()) {
    // For -5 the cast gives 2^64 - 5, the complement of that is 4, and adding 1 gives 5.
    std::int64_t number = value_->get<std::int64_t>();
    // Negating INT64_MIN overflows; its magnitude still fits unsigned.
    return number < 0 ? ~static_cast<std::uint64_t>(number) + 1
                      : static_cast<std::uint64_t>(number);
  }
  return 0;
}

double JsonFormatArgument::real() const {
  // is_number() is false for a boolean, so without this branch True with a layout such as ".1f"
  // would print 0.0 instead of 1.0.
  if (value_->is_boolean()) {
    return value_->get<bool>() ? 1.0 : 0.0;
  }
  return value_->is_number() ? value_->get<double>() : 0.0;
}

std::string JsonFormatArgument::str() const {
  return py_str(*value_);
}

std::string JsonFormatArgument::repr() const {
  return py_repr(*value_);
}

std::string JsonFormatArgument::type_name() const {
  return std::string(py_type_name(*value_));
}

// Members can be read as attributes ("{user.name}") only when the argument was built with that
// switch on; otherwise the lookup fails even if the member exists.
std::unique_ptr<FormatArgument> JsonFormatArgument::attribute(std::string_view name) const {
  if (attributes_read_members_ && value_->is_object()) {
    auto found = value_->find(std::string(name));
    if (found != value_->end()) {
      // The switch is handed down to the child, so a longer path such as "{a.b.c}" keeps working
      // below the first step.
      return std::make_unique<JsonFormatArgument>(*found, attributes_read_members_);
    }
  }
  return nullptr;
}

// Objects are searched only by text key and arrays only by index. A caller that passes an index
// for an object gets null, as an integer key in Python does not match a string key.
std::unique_ptr<FormatArgument> JsonFormatArgument::item(std::string_view key,
                                                         std::optional<std::int64_t> index) const {
  if (value_->is_object() && !index) {
    auto found = value_->find(std::string(key));
    if (found != value_->end()) {
      return std::make_unique<JsonFormatArgument>(*found, attributes_read_members_);
    }
  }
  if (value_->is_array() && index) {
    // A negative index counts from the end: with 3 elements, -1 becomes 2, while -4 becomes -1 and
    // is refused by the range check below.
    std::int64_t at = *index < 0 ? *index + static_cast<std::int64_t>(value_->size()) : *index;
    if (at >= 0 && static_cast<std::size_t>(at) < value_->size()) {
      return std::make_unique<JsonFormatArgument>((*value_)[static_cast<std::size_t>(at)],
                                                  attributes_read_members_);
    }
  }
  return nullptr;
}

// Expects text that is already a repr: ASCII characters are copied unchanged, so quotes and
// control characters must have been escaped before. Only code points from 0x80 up are rewritten.
std::string ascii_escape(std::string_view repr) {
  std::string out;
  for (std::size_t pos = 0; pos < repr.size();) {
    DecodedCodePoint decoded = decode_utf8(repr, pos);
    char32_t cp = decoded.code_point;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else {
      char buffer[16];
      const char* pattern = cp <= 0xff ? "\\x%02x" : (cp <= 0xffff ? "\\u%04x" : "\\U%08x");
      std::snprintf(buffer, sizeof buffer, pattern, static_cast<unsigned>(cp));
      out += buffer;
    }
    pos += decoded.length;
  }
  return out;
}

namespace {

// The parsed `[[fill]align][sign][z][#][0][width][grouping][.precision][type]`.
struct Layout {
  // A string and not a char, because the fill is one code point that may take several bytes.
  std::string fill = " ";
  // Zero means "not given" while parsing; parse_layout replaces it with the default before it
  // returns, so pad sees a real alignment.
  char align = 0;
  char sign = 0;
  bool no_negative_zero = false;
  bool alternate = false;
  std::size_t width = 0;
  char grouping = 0;
  // Kept optional because ".0" and no precision differ: format_float falls back to 6 digits or to
  // the repr only when it is absent.
  std::optional<std::size_t> precision;
  char type = 0;
};

bool is_align(char c) {
  return c == '<' || c == '>' || c == '^' || c == '=';
}

// Runs while the layout is parsed, before padding or digits are built, so an oversized request
// fails without first allocating that much text.
void check_width(std::size_t value, const FormatOptions& options) {
  if (value > options.max_width) {
    throw FormatSizeError("Width or precision " + std::to_string(value) +
                          " is too large to format");
  }
}

// Reads a run of decimal digits at `pos` and leaves `pos` behind it. Without a digit it returns
// nullopt and `pos` stays put, which lets callers tell a missing number from 0.
std::optional<std::size_t> read_number(std::string_view text, std::size_t& pos) {
  std::size_t start = pos;
  std::size_t number = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    std::size_t digit = static_cast<std::size_t>(text[pos] - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently and a huge width
    // could pass check_width as a small one.
    if (number > (std::numeric_limits<std::size_t>::max() - digit) / 10) {
      throw ValueError("Too many decimal digits in format string");
    }
    number = number * 10 + digit;
    ++pos;
  }
  if (pos == start) {
    return std::nullopt;
  }
  return number;
}

// Consumes the parts strictly in the order of the grammar, each one optional, so whatever is left
// over at the end is at most the type character. `default_align` also tells the kind of value: '>'
// for numbers, '<' for text.
Layout parse_layout(std::string_view text, char default_align, const FormatOptions& options) {
  Layout layout;
  std::size_t pos = 0;
  bool fill_given = false;
  if (!text.empty()) {
    DecodedCodePoint first = decode_utf8(text, 0);
    // A fill is recognised only by the alignment character after it, so this test must precede the
    // one for a bare alignment. In "<<5" the first '<' is the fill and the second the alignment;
    // in "<5" there is no fill.
    if (first.length < text.size() && is_align(text[first.length])) {
      layout.fill = std::string(text.substr(0, first.length));
      layout.align = text[first.length];
      fill_given = true;
      pos = first.length + 1;
    } else if (is_align(text[0])) {
      layout.align = text[0];
      pos = 1;
    }
  }
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-' || text[pos] == ' ')) {
    layout.sign = text[pos++];
  }
  if (pos < text.size() && text[pos] == 'z') {
    layout.no_negative_zero = true;
    ++pos;
  }
  if (pos < text.size() && text[pos] == '#') {
    layout.alternate = true;
    ++pos;
  }
  // Skipped when a fill was written: in "*<010" the 0 is then just the first digit of the width,
  // which is 10.
  if (!fill_given && pos < text.size() && text[pos] == '0') {
    layout.fill = "0";
    // For numbers the zeros belong between sign and digits: -42 with "06" becomes "-00042". Text
    // keeps its own alignment, so "ab" with "05" becomes "ab000". An alignment written out wins in
    // both cases.
    if (layout.align == 0 && default_align == '>') {
      layout.align = '=';
    }
    ++pos;
  }
  layout.width = read_number(text, pos).value_or(0);
  check_width(layout.width, options);
  if (pos < text.size() && (text[pos] == ',' || text[pos] == '_')) {
    layout.grouping = text[pos++];
    if (pos < text.size() && (text[pos] == ',' || text[pos] == '_')) {
      if (text[pos] == layout.grouping) {
        throw ValueError(std::string("Cannot specify '") + layout.grouping + "' with '" +
                         layout.grouping + "'.");
      }
      throw ValueError("Cannot specify both ',' and '_'.");
    }
  }
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    layout.precision = read_number(text, pos);
    if (!layout.precision) {
      throw ValueError("Format specifier missing precision");
    }
    check_width(*layout.precision, options);
  }
  // Just one character may remain, the type. Whether it suits the value is decided later by the
  // format_* functions.
  if (text.size() - pos > 1) {
    throw ValueError("Invalid format specifier");
  }
  if (pos < text.size()) {
    layout.type = text[pos];
  }
  if (layout.align == 0) {
    layout.align = default_align;
  }
  if (layout.grouping != 0) {
    // A comma is refused with the binary, octal and hexadecimal types, where '_' is accepted. 'n'
    // is in neither list, and a missing type is accepted with both.
    std::string_view allowed = layout.grouping == ',' ? "deEfFgG%" : "deEfFgG%boxX";
    if (layout.type != 0 && allowed.find(layout.type) == std::string_view::npos) {
      throw ValueError(std::string("Cannot specify '") + layout.grouping + "' with '" +
                       layout.type + "'.");
    }
  }
  return layout;
}

[[noreturn]] void unknown_code(char type, const std::string& type_name) {
  throw ValueError(std::string("Unknown format code '") + type + "' for object of type '" +
                   type_name + "'");
}

std::string repeat_fill(const std::string& fill, std::size_t count) {
  std::string out;
  out.reserve(fill.size() * count);
  for (std::size_t i = 0; i < count; ++i) {
    out += fill;
  }
  return out;
}

// Pads `body` (whose sign and prefix, `lead`, come first) to the width.
std::string pad(const std::string& lead, const std::string& body, const Layout& layout) {
  // Lengths are taken with utf8_length and not size(), because the width counts characters; byte
  // lengths would pad multibyte text too little.
  std::size_t length = utf8_length(lead) + utf8_length(body);
  if (length >= layout.width) {
    return lead + body;
  }
  std::size_t missing = layout.width - length;
  switch (layout.align) {
    case '<':
      return lead + body + repeat_fill(layout.fill, missing);
    case '^':
      // An odd remainder goes to the right: "ab" in width 5 has 3 missing, so 1 fill goes before
      // and 2 after.
      return repeat_fill(layout.fill, missing / 2) + lead + body +
             repeat_fill(layout.fill, missing - missing / 2);
    case '=':
      // The fill goes behind the sign and base prefix: 255 with "#010x" has the lead "0x" and
      // becomes "0x000000ff".
      return lead + repeat_fill(layout.fill, missing) + body;
    default:
      return repeat_fill(layout.fill, missing) + lead + body;
  }
}

// Inserts `separator` every `every` digits of the leading run of digits.
// With `min_width` the digits are first widened with zeros (zero padding
// with grouping pads through the separators, as Python does).
std::string group_digits(const std::string& body, std::size_t digits_end, char separator,
                         std::size_t every, std::size_t min_width) {
  std::string digits = body.substr(0, digits_end);
  std::string rest = body.substr(digits_end);
  std::string grouped;
  std::size_t count = 0;
  // Works from the last digit to the first, so groups are counted from the right: 1234567 becomes
  // 1,234,567. `count` counts digits only, not separators.
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (count > 0 && count % every == 0) {
      grouped.insert(grouped.begin(), separator);
    }
    grouped.insert(grouped.begin(), digits[i]);
    ++count;
  }
  // 1234 with "010," starts as "1,234" and grows to "001,234", then a separator and a zero go in
  // together, "0,001,234", and one more zero gives "00,001,234". Because of that pair the result
  // can be one longer than asked: width 8 also yields the 9 characters of "0,001,234".
  while (grouped.size() + rest.size() < min_width) {
    if (count % every == 0) {
      grouped.insert(grouped.begin(), separator);
    }
    grouped.insert(grouped.begin(), '0');
    ++count;
  }
  if (!grouped.empty() && grouped.front() == separator) {
    grouped.insert(grouped.begin(), '0');
  }
  return grouped + rest;
}

std::string sign_text(bool negative, char sign) {
  if (negative) {
    return "-";
  }
  return sign == '+' ? "+" : (sign == ' ' ? " " : "");
}

// The number part and its sign: zero padding with grouping needs both.
// `digits` is the length of the leading run of digits that grouping splits.
std::string finish_number(bool negative, const std::string& prefix, std::string body,
                          std::size_t digits, const Layout& layout, std::size_t group_every) {
  // Sign and prefix stay apart from the digits up to the end, so that grouping does not count them
  // and '=' can pad behind them.
  std::string lead = sign_text(negative, layout.sign) + prefix;
  if (layout.grouping != 0) {
    std::size_t min_width = 0;
    // Zeros are added inside the grouping only for real zero padding; other fills are left to pad
    // below. Comparing before subtracting keeps the unsigned width from wrapping when the lead
    // alone fills it.
    if (layout.fill == "0" && layout.align == '=' && layout.width > lead.size()) {
      min_width = layout.width - lead.size();
    }
    body = group_digits(body, digits, layout.grouping, group_every, min_width);
  }
  return pad(lead, body, layout);
}

std::string to_base(std::uint64_t value, int base, bool upper) {
  // The loop below produces no digit for 0, so zero needs its own answer.
  if (value == 0) {
    return "0";
  }
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  while (value > 0) {
    out.insert(out.begin(), digits[value % static_cast<std::uint64_t>(base)]);
    value /= static_cast<std::uint64_t>(base);
  }
  return out;
}

// Accepts code points from 0 to 0x10ffff. The sign is passed separately because the code is only a
// magnitude: -65 would otherwise print as "A".
std::string character_of(std::uint64_t code, bool negative) {
  if (negative || code > 0x10ffff) {
    throw ValueError("%c arg not in range(0x110000)");
  }
  std::string out;
  append_utf8(out, static_cast<char32_t>(code));
  return out;
}

// printf of one double with the given conversion; the text grows as needed.
std::string print_double(double value, char conversion, std::size_t precision, bool alternate) {
  // `conversion` becomes part of a printf pattern, so callers must restrict it to the
  // floating-point letters first, as format_float and PercentFormatter::conversion do.
  std::string pattern = std::string("%") + (alternate ? "#" : "") + ".*" + conversion;
  // The first call only measures and the second one writes. The extra byte holds the terminator
  // that snprintf adds, and the final resize drops it again.
  int size = std::snprintf(nullptr, 0, pattern.c_str(), static_cast<int>(precision), value);
  std::string out(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(out.data(), out.size(), pattern.c_str(), static_cast<int>(precision), value);
  out.resize(static_cast<std::size_t>(size));
  return out;
}

// Looks only at the digits before the exponent, so "0.00e+10" would still count as zero. It runs
// on the rounded text, which is how -0.001 with "z.1f" is found to print as zero and loses its
// sign.
bool all_zero_digits(const std::string& body) {
  for (char c : body) {
    if (c >= '1' && c <= '9') {
      return false;
    }
    if (c == 'e' || c == 'E') {
      break;
    }
  }
  return true;
}

// Formats the absolute value and handles the sign separately, so that padding and grouping see a
// body starting with digits. Integers with a float type arrive here as well, through
// format_integer.
std::string format_float(double value, const Layout& layout) {
  char type = layout.type;
  if (type != 0 && std::string_view("eEfFgGn%").find(type) == std::string_view::npos) {
    unknown_code(type, "float");
  }
  if (type == 'n' && layout.grouping != 0) {
    throw ValueError(std::string("Cannot specify '") + layout.grouping + "' with 'n'.");
  }
  // signbit also catches -0.0, which a comparison with 0 would miss; NaN gets no minus whatever
  // its sign bit says.
  bool negative = std::signbit(value) && !std::isnan(value);
  double magnitude = std::fabs(value);
  std::string body;
  if (type == 0 && !layout.precision) {
    body = py_float_repr(magnitude);
  } else if (type == 0) {
    body =
        print_double(magnitude, 'g', std::max<std::size_t>(*layout.precision, 1), layout.alternate);
    // A float without a type must still look like one: 3.0 with ".3" is printed by 'g' as "3" and
    // becomes "3.0". Infinity and NaN are left alone.
    if (std::isfinite(magnitude) && body.find_first_of(".e") == std::string::npos) {
      body += ".0";
    }
  } else if (type == '%') {
    // The value is scaled before rounding, and the sign character joins the body so that it counts
    // toward the width: 0.256 with ".1%" gives "25.6%".
    body = print_double(magnitude * 100, 'f', layout.precision.value_or(6), layout.alternate) + "%";
  } else {
    // 'n' must not reach the pattern, since printf's own %n stores a count through a pointer.
    char conversion = type == 'n' ? 'g' : type;
    body = print_double(magnitude, conversion, layout.precision.value_or(6), layout.alternate);
  }
  if (negative && layout.no_negative_zero && all_zero_digits(body)) {
    negative = false;
  }
  // Only the integer part is grouped: "1234.5" has a leading run of 4 digits and turns into
  // "1,234.5". When the body is all digits the search returns npos, which min cuts to the body's
  // length.
  std::size_t digits = std::min(body.find_first_not_of("0123456789"), body.size());
  return finish_number(negative, "", body, digits, layout, 3);
}

std::string format_integer(const FormatArgument& value, const Layout& layout) {
  char type = layout.type;
  // Checked before the precision test below, because a precision is fine once the integer is
  // formatted as a float. The value passes through a double, so integers beyond 2^53 may lose
  // their low digits.
  if (std::string_view("eEfFgG%").find(type) != std::string_view::npos && type != 0) {
    return format_float(value.real(), layout);
  }
  if (type != 0 && std::string_view("bcdoxXn").find(type) == std::string_view::npos) {
    unknown_code(type, value.type_name());
  }
  if (layout.precision) {
    throw ValueError("Precision not allowed in integer format specifier");
  }
  bool negative = value.negative();
  std::uint64_t magnitude = value.magnitude();
  // The number is a code point here, so the result is padded as one character, without sign or
  // prefix.
  if (type == 'c') {
    if (layout.sign != 0) {
      throw ValueError("Sign not allowed with integer format specifier 'c'");
    }
    if (layout.alternate) {
      throw ValueError("Alternate form (#) not allowed with integer format specifier 'c'");
    }
    Layout text_layout = layout;
    return pad("", character_of(magnitude, negative), text_layout);
  }
  if (type == 'n' && layout.grouping != 0) {
    throw ValueError(std::string("Cannot specify '") + layout.grouping + "' with 'n'.");
  }
  int base = type == 'b' ? 2 : (type == 'o' ? 8 : (type == 'x' || type == 'X' ? 16 : 10));
  std::string prefix;
  // Decimal has no prefix, so '#' changes nothing for it.
  if (layout.alternate && base != 10) {
    prefix =
        std::string("0") + (type == 'b' ? "b" : (type == 'o' ? "o" : (type == 'x' ? "x" : "X")));
  }
  std::string digits = to_base(magnitude, base, type == 'X');
  // Decimal digits are grouped in threes, the other bases in fours: 0xffff0000 with "_x" becomes
  // "ffff_0000".
  return finish_number(negative, prefix, digits, digits.size(), layout, base == 10 ? 3 : 4);
}

std::string format_text(const std::string& text, const Layout& layout) {
  if (layout.type != 0 && layout.type != 's') {
    unknown_code(layout.type, "str");
  }
  if (layout.sign != 0) {
    throw ValueError("Sign not allowed in string format specifier");
  }
  if (layout.alternate) {
    throw ValueError("Alternate form (#) not allowed in string format specifier");
  }
  // '=' can only have been written out, as the default for text is '<'. Text has no sign to pad
  // behind.
  if (layout.align == '=') {
    throw ValueError("'=' alignment not allowed in string format specifier");
  }
  if (layout.grouping != 0) {
    throw ValueError(std::string("Cannot specify '") + layout.grouping + "' with 's'.");
  }
  // For text the precision is a maximum length: "abcdef" with "5.2" is cut to "ab" and then padded
  // to "ab   ".
  std::string body = layout.precision ? std::string(utf8_prefix(text, *layout.precision)) : text;
  return pad("", body, layout);
}

}  // namespace

// The single place where an argument meets its layout. The kind picks the default alignment and
// the set of accepted types; the layout is parsed only after the kind is known to take one.
std::string format_value(const FormatArgument& value, std::string_view layout_text,
                         const FormatOptions& options) {
  FormatArgument::Kind kind = value.kind();
  // Without a layout each kind is accepted and printed by its own str(). This makes a boolean
  // differ: with no layout it prints as str() gives it, while with "d" it goes the integer way and
  // prints 1 or 0.
  if (layout_text.empty()) {
    return value.str();
  }
  switch (kind) {
    case FormatArgument::Kind::kText:
      return format_text(value.str(), parse_layout(layout_text, '<', options));
    case FormatArgument::Kind::kBool:
    case FormatArgument::Kind::kInteger:
      return format_integer(value, parse_layout(layout_text, '>', options));
    case FormatArgument::Kind::kFloat:
      return format_float(value.real(), parse_layout(layout_text, '>', options));
    default:
      throw TypeError("unsupported format string passed to " + value.type_name() + ".__format__");
  }
}

// ---- str.format ---------------------------------------------------------------

namespace {

// Wraps the result of a !s, !r or !a conversion, so that the layout after it follows the rules for
// text, whatever the value was before.
class TextArgument : public FormatArgument {
 public:
  explicit TextArgument(std::string text) : text_(std::move(text)) {}
  Kind kind() const override { return Kind::kText; }
  std::string str() const override { return text_; }
  std::string repr() const override { return py_repr_str(text_); }
  std::string type_name() const override { return "str"; }

 private:
  std::string text_;
};

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Needs a non-empty run of digits, since the optional is read unchecked; callers ask all_digits
// first. A number too large for size_t throws ValueError.
std::size_t parse_index(std::string_view digits) {
  std::size_t pos = 0;
  return *read_number(digits, pos);
}

// One object renders a template together with the layouts nested in it, so that they share the
// automatic numbering. It keeps references only: the arguments and options must outlive it.
class FieldFormatter {
 public:
  FieldFormatter(const FormatArguments& args, const FormatOptions& options)
      : args_(args), options_(options) {}

  // Doubled braces are taken as literal ones and each remaining '{' opens a field. The same method
  // renders the layout inside a field, with `depth` one higher, which bounds the recursion.
  std::string render(std::string_view format, int depth) {
    if (depth > 2) {
      throw ValueError("Max string recursion exceeded");
    }
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
      char c = format[i];
      if (c == '}') {
        if (i + 1 < format.size() && format[i + 1] == '}') {
          out += '}';
          ++i;
          continue;
        }
        throw ValueError("Single '}' encountered in format string");
      }
      if (c != '{') {
        out += c;
        continue;
      }
      if (i + 1 < format.size() && format[i + 1] == '{') {
        out += '{';
        ++i;
        continue;
      }
      if (i + 1 == format.size()) {
        throw ValueError("Single '{' encountered in format string");
      }
      // The search starts behind the opening brace and returns the matching one, so the slice
      // passed on holds neither. Setting `i` to the closing brace lets the loop's own increment
      // step over it.
      std::size_t end = field_end(format, i + 1);
      append(out, field(format.substr(i + 1, end - i - 1), depth));
      i = end;
    }
    return out;
  }

 private:
  // The position of the `}` that closes the field opened before `start`.
  static std::size_t field_end(std::string_view format, std::size_t start) {
    int nesting = 1;
    bool in_brackets = false;
    for (std::size_t i = start; i < format.size(); ++i) {
      char c = format[i];
      if (in_brackets) {
        in_brackets = c != ']';
        continue;
      }
      // Braces inside an index are part of the key: in "{0[}]}" the first '}' does not end the
      // field. Brackets count only at the field's own level; nested fields are searched again when
      // the layout is rendered.
      if (c == '[' && nesting == 1) {
        in_brackets = true;
      } else if (c == '{') {
        ++nesting;
      } else if (c == '}' && --nesting == 0) {
        return i;
      }
    }
    throw ValueError("expected '}' before end of string");
  }

  // The limit is checked in bytes against the whole text so far, since many fields of permitted
  // width could still add up to a huge result.
  void append(std::string& out, const std::string& piece) {
    if (out.size() + piece.size() > options_.max_width) {
      throw FormatSizeError("Formatted text of " + std::to_string(out.size() + piece.size()) +
                            " bytes is too large");
    }
    out += piece;
  }

  std::string field(std::string_view text, int depth) {
    // Finds where the name ends. '!' and ':' inside brackets belong to a key, so "{0[a:b]}" looks
    // up "a:b" and has no layout.
    std::size_t name_end = 0;
    bool in_brackets = false;
    for (; name_end < text.size(); ++name_end) {
      char c = text[name_end];
      if (in_brackets) {
        in_brackets = c != ']';
      } else if (c == '[') {
        in_brackets = true;
      } else if (c == '!' || c == ':') {
        break;
      }
    }
    std::string_view name = text.substr(0, name_end);
    std::string_view rest = text.substr(name_end);
    char conversion = 0;
    if (!rest.empty() && rest[0] == '!') {
      if (rest.size() < 2) {
        throw ValueError("end of string while looking for conversion specifier");
      }
      conversion = rest[1];
      // Drops '!' and the conversion letter. What remains must be empty or start with the ':' of
      // the layout.
      rest.remove_prefix(2);
      if (!rest.empty() && rest[0] != ':') {
        throw ValueError("expected ':' after conversion specifier");
      }
    }
    // The field takes its automatic number before the fields nested in its
    // format: '{:{}}'.format('a', 3) pads 'a' to 3.
    std::unique_ptr<FormatArgument> owned;
    const FormatArgument* value = resolve(name, owned);
    std::string layout;
    if (!rest.empty()) {
      // The ':' is dropped and the rest rendered as a template of its own. `owned` keeps the
      // looked-up value alive meanwhile.
      layout = render(rest.substr(1), depth + 1);
    }
    if (conversion != 0) {
      std::string converted;
      switch (conversion) {
        case 's':
          converted = value->str();
          break;
        case 'r':
          converted = value->repr();
          break;
        case 'a':
          converted = ascii_escape(value->repr());
          break;
        default:
          throw ValueError(std::string("Unknown conversion specifier ") + conversion);
      }
      // From here on the value is text: a layout such as "d" is refused after "!s" even for a
      // number.
      return format_value(TextArgument(std::move(converted)), layout, options_);
    }
    return format_value(*value, layout, options_);
  }

  // Finds the argument a name starts with. An empty head takes the next positional one, also in
  // "{.name}" or "{[0]}"; digits choose a position, and other text a named argument.
  const FormatArgument* first(std::string_view head) {
    if (head.empty()) {
      // Automatic and explicit numbers cannot be mixed in one template. Each style sets its flag
      // on first use and the other one checks it; named fields touch neither.
      if (manual_) {
        throw ValueError(std::string(kManualThenAutomaticNumbering));
      }
      automatic_ = true;
      return positional(next_++);
    }
    if (all_digits(head)) {
      if (automatic_) {
        throw ValueError(std::string(kAutomaticThenManualNumbering));
      }
      manual_ = true;
      return positional(parse_index(head));
    }
    // A plain scan in order, so if a name is given twice the first one wins.
    for (const auto& [name, value] : args_.named) {
      if (name == head) {
        return value;
      }
    }
    throw KeyError(py_repr_str(head));
  }

  const FormatArgument* positional(std::size_t index) {
    if (index >= args_.positional.size()) {
      throw IndexError("Replacement index " + std::to_string(index) +
                       " out of range for positional args tuple");
    }
    return args_.positional[index];
  }

  // Follows a path such as "a.b[0]" step by step from the first argument. The result points either
  // at a caller's argument or into `owned`, so `owned` must live as long as the result is used.
  const FormatArgument* resolve(std::string_view name, std::unique_ptr<FormatArgument>& owned) {
    std::size_t head_end = name.find_first_of(".[");
    const FormatArgument* current = first(name.substr(0, head_end));
    std::size_t pos = head_end == std::string_view::npos ? name.size() : head_end;
    while (pos < name.size()) {
      std::unique_ptr<FormatArgument> next;
      if (name[pos] == '.') {
        std::size_t end = std::min(name.find_first_of(".[", pos + 1), name.size());
        std::string_view attribute = name.substr(pos + 1, end - pos - 1);
        if (attribute.empty()) {
          throw ValueError("Empty attribute in format string");
        }
        next = current->attribute(attribute);
        if (!next) {
          throw AttributeError("'" + current->type_name() + "' object has no attribute " +
                               py_repr_str(attribute));
        }
        pos = end;
      } else if (name[pos] == '[') {
        // The key runs to the first ']', whatever it contains, and is taken without quotes:
        // "{0[a.b]}" asks for the single key "a.b".
        std::size_t end = name.find(']', pos);
        if (end == std::string_view::npos) {
          throw ValueError("Missing ']' in format string");
        }
        std::string_view key = name.substr(pos + 1, end - pos - 1);
        if (key.empty()) {
          throw ValueError("Empty attribute in format string");
        }
        std::optional<std::int64_t> index;
        // At most 18 digits are turned into an index, which surely fits int64_t; its largest value
        // has 19.
        if (all_digits(key) && key.size() < 19) {
          index = static_cast<std::int64_t>(parse_index(key));
        }
        next = current->item(key, index);
        if (!next) {
          // A failed number on anything but a mapping is a position out of range; the other cases
          // are missing keys. A numeric key is shown bare and a text key quoted, as Python shows 0
          // and 'a'.
          if (index && current->kind() != FormatArgument::Kind::kMapping) {
            std::string type = current->type_name() == "str" ? "string" : current->type_name();
            throw IndexError(type + " index out of range");
          }
          throw KeyError(index ? std::string(key) : py_repr_str(key));
        }
        pos = end + 1;
        if (pos < name.size() && name[pos] != '.' && name[pos] != '[') {
          throw ValueError("Only '.' or '[' may follow ']' in format field specifier");
        }
      }
      // The new step was made from `current`, which may live in `owned`, so the old owner may be
      // released only now, after the lookup and its error messages are done.
      owned = std::move(next);
      current = owned.get();
    }
    return current;
  }

  const FormatArguments& args_;
  const FormatOptions& options_;
  std::size_t next_ = 0;
  bool automatic_ = false;
  bool manual_ = false;
};

}  // namespace

// A fresh formatter for each call starts the automatic numbering at 0 again.
std::string str_format(std::string_view format, const FormatArguments& args,
                       const FormatOptions& options) {
  return FieldFormatter(args, options).render(format, 0);
}

// ---- the % operator -------------------------------------------------------------

namespace {

// The options of one % conversion. Unlike Layout it has no free fill or centring: just left or
// right, with spaces or zeros. A width of 0 means no padding.
struct Conversion {
  bool left = false;
  bool zero = false;
  char sign = 0;
  bool alternate = false;
  std::size_t width = 0;
  std::optional<std::size_t> precision;
};

bool is_number_kind(FormatArgument::Kind kind) {
  return kind == FormatArgument::Kind::kBool || kind == FormatArgument::Kind::kInteger ||
         kind == FormatArgument::Kind::kFloat;
}

// `lead` holds sign and prefix, kept apart so that zeros can go behind them.
std::string pad_converted(std::string lead, std::string body, const Conversion& conversion,
                          bool numeric) {
  std::size_t length = utf8_length(lead) + utf8_length(body);
  if (length >= conversion.width) {
    return lead + body;
  }
  std::size_t missing = conversion.width - length;
  // '-' is tested first and so beats '0': 5 with "%-04d" gives "5" and three spaces.
  if (conversion.left) {
    return lead + body + std::string(missing, ' ');
  }
  // Zeros are for numbers only; "%05s" pads with spaces.
  if (conversion.zero && numeric) {
    return lead + std::string(missing, '0') + body;
  }
  return std::string(missing, ' ') + lead + body;
}

// Reduces the value to sign and magnitude first, then builds digits, precision zeros, prefix and
// padding in that order. Floats are accepted by d, i and u alone; octal and hexadecimal refuse
// them.
std::string integer_text(const FormatArgument& value, char type, const Conversion& conversion) {
  bool negative = false;
  std::uint64_t magnitude = 0;
  FormatArgument::Kind kind = value.kind();
  if (kind == FormatArgument::Kind::kFloat && (type == 'd' || type == 'i' || type == 'u')) {
    double real = value.real();
    // Must come before the cast below, as converting infinity or NaN to an integer is undefined.
    if (!std::isfinite(real)) {
      throw ValueError(std::isnan(real) ? "cannot convert float NaN to integer"
                                        : "cannot convert float infinity to integer");
    }
    double truncated = std::trunc(std::fabs(real));
    // The constant is 2^64, the first value that no longer fits uint64_t; casting it or anything
    // larger would be undefined.
    if (truncated >= 18446744073709551616.0) {
      throw ValueError("%d format: the number is too large to convert");
    }
    // Cuts toward zero: -3.7 gives "-3", and -0.5 gives "0" without a minus.
    negative = real < 0 && truncated != 0;
    magnitude = static_cast<std::uint64_t>(truncated);
  } else if (kind == FormatArgument::Kind::kInteger || kind == FormatArgument::Kind::kBool) {
    negative = value.negative();
    magnitude = value.magnitude();
  } else if (type == 'd' || type == 'i' || type == 'u') {
    throw TypeError(std::string("%") + type + " format: a real number is required, not " +
                    value.type_name());
  } else {
    throw TypeError(std::string("%") + type + " format: an integer is required, not " +
                    value.type_name());
  }
  int base = type == 'o' ? 8 : (type == 'x' || type == 'X' ? 16 : 10);
  std::string digits = to_base(magnitude, base, type == 'X');
  // For integers the precision is a minimum number of digits: 5 with "%.3d" gives "005". It never
  // shortens.
  if (conversion.precision && digits.size() < *conversion.precision) {
    digits.insert(0, *conversion.precision - digits.size(), '0');
  }
  std::string lead = sign_text(negative, conversion.sign);
  // The prefix goes into the lead, behind the sign, so zero padding follows it: 255 with "%#06x"
  // gives "0x00ff".
  if (conversion.alternate && base != 10) {
    lead += type == 'o' ? "0o" : (type == 'x' ? "0x" : "0X");
  }
  return pad_converted(lead, digits, conversion, true);
}

std::string float_text(const FormatArgument& value, char type, const Conversion& conversion) {
  if (!is_number_kind(value.kind())) {
    throw TypeError("must be real number, not " + value.type_name());
  }
  double real = value.real();
  bool negative = std::signbit(real) && !std::isnan(real);
  std::string body =
      print_double(std::fabs(real), type, conversion.precision.value_or(6), conversion.alternate);
  // Infinity and NaN are padded as text, with spaces even under the '0' flag.
  return pad_converted(sign_text(negative, conversion.sign), body, conversion, std::isfinite(real));
}

std::string char_text(const FormatArgument& value, const Conversion& conversion) {
  FormatArgument::Kind kind = value.kind();
  std::string body;
  if (kind == FormatArgument::Kind::kInteger || kind == FormatArgument::Kind::kBool) {
    body = character_of(value.magnitude(), value.negative());
  } else if (kind == FormatArgument::Kind::kText && utf8_length(value.str()) == 1) {
    body = value.str();
  } else {
    throw TypeError("%c requires int or char");
  }
  return pad_converted("", body, conversion, false);
}

// Walks a % template with `pos_` on the last character already consumed; peek() looks one further.
// Its helpers all leave `pos_` that way, and a new one must do so too, or the loop in run() would
// skip or repeat a character.
class PercentFormatter {
 public:
  PercentFormatter(std::string_view format, const FormatArguments& args,
                   const FormatOptions& options)
      : format_(format), args_(args), options_(options) {}

  std::string run() {
    std::string out;
    for (pos_ = 0; pos_ < format_.size(); ++pos_) {
      char c = format_[pos_];
      if (c != '%') {
        out += c;
        continue;
      }
      std::string piece = conversion();
      if (out.size() + piece.size() > options_.max_width) {
        throw FormatSizeError("Formatted text of " + std::to_string(out.size() + piece.size()) +
                              " bytes is too large");
      }
      out += piece;
    }
    // Left-over positional arguments are an error, as in "%d" with (1, 2), but only when no
    // mapping was given: a mapping's unused keys are normal.
    if (next_ < args_.positional.size() && args_.mapping == nullptr && !used_mapping_) {
      throw TypeError("not all arguments converted during string formatting");
    }
    return out;
  }

 private:
  // Throws at the end of the template, so a conversion cut short, such as "%5" or "%-", ends as
  // "incomplete format" and not as a read past the end.
  char peek() {
    if (pos_ + 1 >= format_.size()) {
      throw ValueError("incomplete format");
    }
    return format_[pos_ + 1];
  }

  // Once a "(key)" was read its value is returned and the positional counter stays where it is.
  const FormatArgument* next_argument() {
    if (mapped_ != nullptr) {
      return mapped_;
    }
    if (next_ >= args_.positional.size()) {
      throw TypeError("not enough arguments for format string");
    }
    return args_.positional[next_++];
  }

  std::size_t star() {
    const FormatArgument* value = next_argument();
    if (value->kind() != FormatArgument::Kind::kInteger) {
      throw TypeError("* wants int");
    }
    check_width(value->magnitude(), options_);
    return static_cast<std::size_t>(value->magnitude());
  }

  // A width or precision: `*` takes the next argument, digits are read here.
  std::size_t amount() {
    if (peek() == '*') {
      ++pos_;
      return star();
    }
    std::size_t at = pos_ + 1;
    // No digits count as 0, so "%.f" asks for precision 0 and not for the default of 6.
    std::size_t number = read_number(format_, at).value_or(0);
    check_width(number, options_);
    // Steps back to the last digit. Without digits `at` was still pos_ + 1, so `pos_` does not
    // move.
    pos_ = at - 1;
    return number;
  }

  void mapping_key() {
    if (args_.mapping == nullptr) {
      throw TypeError("format requires a mapping");
    }
    // `pos_` is still on '%', so the key starts two further, behind the '('.
    std::size_t start = pos_ + 2;
    int nesting = 1;
    std::size_t i = start;
    // Parentheses inside the key are balanced: "%(a(b))s" asks for "a(b)". The loop ends one past
    // the closing parenthesis, hence the i - 1 below.
    for (; i < format_.size() && nesting > 0; ++i) {
      nesting += format_[i] == '(' ? 1 : (format_[i] == ')' ? -1 : 0);
    }
    if (nesting > 0) {
      throw ValueError("incomplete format key");
    }
    std::string_view key = format_.substr(start, i - 1 - start);
    // No index is passed, so "%(1)s" looks up the text key "1", unlike "{0[1]}", which asks for a
    // number.
    owned_ = args_.mapping->item(key, std::nullopt);
    if (!owned_) {
      throw KeyError(py_repr_str(key));
    }
    mapped_ = owned_.get();
    used_mapping_ = true;
    pos_ = i - 1;
  }

  std::string conversion() {
    // Forgets the key of the conversion before; otherwise an unkeyed "%s" after "%(a)s" would
    // print the value of "a" again.
    mapped_ = nullptr;
    if (peek() == '(') {
      mapping_key();
    }
    Conversion layout;
    // Flags come in any order and may repeat. A 0 is taken as a flag here, so the width that
    // follows starts with a non-zero digit.
    for (char c = peek(); std::string_view("-+ #0").find(c) != std::string_view::npos; c = peek()) {
      layout.left = layout.left || c == '-';
      layout.zero = layout.zero || c == '0';
      layout.alternate = layout.alternate || c == '#';
      // '+' beats a space in either order: "%+ d" and "% +d" both show a plus.
      if (c == '+' || (c == ' ' && layout.sign != '+')) {
        layout.sign = c;
      }
      ++pos_;
    }
    // Arguments are taken from left to right, width, precision, then value: "%*.*f" with (8, 2,
    // 3.14159) prints "3.14" behind four spaces.
    layout.width = amount();
    if (peek() == '.') {
      ++pos_;
      layout.precision = amount();
    }
    // C's length letters are accepted and ignored, since the arguments know their own size.
    while (peek() == 'h' || peek() == 'l' || peek() == 'L') {
      ++pos_;
    }
    // The loop above has just peeked at this position, so it exists.
    char type = format_[++pos_];
    // "%%" returns before an argument is fetched, so it uses none up.
    if (type == '%') {
      return "%";
    }
    if (std::string_view("diuoxXeEfFgGcrsa").find(type) == std::string_view::npos) {
      // `type` may be only the first byte of a longer character, so the whole one is decoded for
      // the message; the index is likewise counted in characters.
      DecodedCodePoint decoded = decode_utf8(format_, pos_);
      char buffer[96];
      std::snprintf(buffer, sizeof buffer, "unsupported format character '%s' (0x%x) at index %zu",
                    std::string(format_.substr(pos_, decoded.length)).c_str(),
                    static_cast<unsigned>(decoded.code_point),
                    utf8_length(format_.substr(0, pos_)));
      pos_ += decoded.length - 1;
      throw ValueError(buffer);
    }
    const FormatArgument* value = next_argument();
    switch (type) {
      case 's':
      case 'r':
      case 'a': {
        std::string text = type == 's'   ? value->str()
                           : type == 'r' ? value->repr()
                                         : ascii_escape(value->repr());
        // Cuts the text before padding it, after any escaping: "%5.2s" with "abc" gives three
        // spaces and "ab".
        if (layout.precision) {
          text = std::string(utf8_prefix(text, *layout.precision));
        }
        return pad_converted("", text, layout, false);
      }
      case 'c':
        return char_text(*value, layout);
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
        return float_text(*value, type, layout);
      default:
        return integer_text(*value, type, layout);
    }
  }

  std::string_view format_;
  const FormatArguments& args_;
  const FormatOptions& options_;
  std::size_t pos_ = 0;
  std::size_t next_ = 0;
  const FormatArgument* mapped_ = nullptr;
  // Owns the value found by the latest key, to which `mapped_` points, so it lives until the
  // conversion is finished.
  std::unique_ptr<FormatArgument> owned_;
  bool used_mapping_ = false;
};

}  // namespace

std::string percent_format(std::string_view format, const FormatArguments& args,
                           const FormatOptions& options) {
  return PercentFormatter(format, args, options).run();
}

}  // namespace morv_core
