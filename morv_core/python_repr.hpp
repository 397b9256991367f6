// Python's printed forms of JSON values.
//
// Printed forms of the library's records (messages, outputs, errors) are the
// ones a Python caller would see, so values are rendered exactly as Python's
// `repr`, `str` and `json.dumps` render them:
//
//   py_repr(Json{{"a", 1}, {"b", nullptr}});  // {'a': 1, 'b': None}
//   py_repr(Json("it's"));                    // "it's"
//   py_float_repr(1e-5);                      // 1e-05
//   json_dumps(Json{{"k", "é"}});             // {"k": "\u00e9"}
//
// Text is UTF-8. Bytes that are not valid UTF-8 are shown as `\xNN` escapes by
// `py_repr_str` and as U+FFFD by `json_dumps`; nothing here throws on them.
// Values nested deeper than `kMaxJsonDepth` raise `RecursionError`, as Python
// does past its recursion limit, instead of exhausting the stack.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"

namespace morv_core {

// `repr(x)` of a float: the shortest text that reads back as the same double,
// fixed notation for exponents -4..15 ("1.0", "0.0001", "1e-05", "1e+16"),
// "inf", "-inf" and "nan".
std::string py_float_repr(double value);

// `repr(s)` of a text: single quotes, or double quotes when the text holds a
// single quote and no double quote; backslash, the quote, \t \n \r and the
// characters Python deems non-printable are escaped (\xNN, \uNNNN, \UNNNNNNNN).
std::string py_repr_str(std::string_view text);

// `repr(b)` of a byte string: b'...' with Python's escapes.
std::string py_repr_bytes(std::string_view bytes);

// `repr(value)`: dicts, lists, quoted strings, True/False/None, ints, floats.
std::string py_repr(const Json& value);

// The name Python gives the type of the value `value` stands for: "NoneType",
// "bool", "int", "float", "str", "list", "dict" or "bytes".
std::string_view py_type_name(const Json& value) noexcept;

// `str(value)`: like `py_repr`, except that a string prints unquoted.
std::string py_str(const Json& value);

struct JsonDumpsOptions {
  // Spaces per level; when set, items go on their own lines and the default
  // item separator becomes "," (as in Python). Zero or a negative indent still
  // breaks lines but indents nothing.
  std::optional<int> indent;
  bool sort_keys = false;
  // Non-ASCII characters as \uXXXX (astral ones as surrogate pairs).
  bool ensure_ascii = true;
  // Item and key separators; defaults: ", " / ": " (or "," / ": " with indent).
  std::optional<std::string> item_separator;
  std::optional<std::string> key_separator;
  // NaN and infinities as NaN / Infinity / -Infinity; otherwise ValueError.
  bool allow_nan = true;
};

// `json.dumps(value, ...)` with Python's defaults. Binary values raise
// TypeError ("Object of type bytes is not JSON serializable").
std::string json_dumps(const Json& value, const JsonDumpsOptions& options = {});

// The JSON string literal of `text` as `json.dumps` writes it.
std::string json_quote(std::string_view text, bool ensure_ascii = true);
// The same literal appended to `out`.
void append_json_quote(std::string& out, std::string_view text, bool ensure_ascii = true);

}  // namespace morv_core
