/*
 * Builds a table of Python formatting cases, each a format string with its arguments and either
 * the expected text or the expected error kind and message. Small helpers fill in the fields of a
 * row, `build` lists the rows, and `python_format_cases` keeps the finished list and lends it out.
 * Nothing is formatted here. Rows that expect an error have a non-empty `error_kind`; rows that
 * expect text leave it empty.
 */
#include "tests/support/python_format_cases.hpp"

#include <utility>

#include "morv_core/python_format.hpp"

namespace morv_test {
namespace {

using morv_core::Json;
using Form = PythonFormatCase::Form;

// The values follow the declaration order of the struct's fields, so a field added or moved there
// has to be matched in all four helpers. `mapping` is fixed to false here; rows with a mapping
// operand are written out in full instead.
PythonFormatCase percent(std::string format, Json positional, std::string expected) {
  return {Form::kPercent, std::move(format),  std::move(positional), Json::object(),
          false,          std::move(expected)};
}

// Leaves `expected` empty and sets the kind and message instead.
PythonFormatCase percent_error(std::string format, Json positional, std::string kind,
                               std::string error) {
  return {Form::kPercent,  std::move(format), std::move(positional), Json::object(), false, "",
          std::move(kind), std::move(error)};
}

// `mapping` stays false even with named arguments, as it only concerns the `%` form.
PythonFormatCase brace(std::string format, Json positional, Json named, std::string expected) {
  return {Form::kBrace, std::move(format),  std::move(positional), std::move(named),
          false,        std::move(expected)};
}

PythonFormatCase brace_error(std::string format, Json positional, Json named, std::string kind,
                             std::string error) {
  return {Form::kBrace, std::move(format), std::move(positional), std::move(named), false,
          "",           std::move(kind),   std::move(error)};
}

// Some `%` rows worth tracing: in `%*d` the star takes its width from the tuple before the value,
// so 5 and 42 give `   42`. `%d` cuts towards zero, so -3.99 gives -3. `%08.3f` counts the sign in
// its width of 8, hence `-003.142`. `%c` accepts a code or a single character, so 65 gives `A`,
// and `%%` uses up no argument.
std::vector<PythonFormatCase> build() {
  // Passed by value to the helpers, so each row gets its own copy and this one stays an empty
  // object.
  Json none = Json::object();
  // Some brace rows worth tracing: in `{:{}}` the value takes automatic index 0 and the nested
  // width index 1, so `a` and 3 give `a` with two spaces. `{s:010,}` counts the commas in its
  // width, so 1234 becomes `00,001,234`. 2.25 with `.1f` is an exact tie and goes to the even
  // digit, 2.2. The `z` flag drops the minus of -0.04 once it rounds to zero. `true` prints as
  // `True` without a spec but as the number 1 with `>5`. A fill such as `é` counts as one
  // character, not as its bytes.
  std::vector<PythonFormatCase> cases = {
      percent("%s|%r|%a", {"it's", "x", "é"}, "it's|'x'|'\\xe9'"),
      percent("%5s|%-5s|%.2s", {"ab", "cd", "abcdef"}, "   ab|cd   |ab"),
      percent("%d %i %u %d", {42, -7, 3, true}, "42 -7 3 1"),
      percent("%05d|%+d|% d|%-6d|", {42, 5, 5, 42}, "00042|+5| 5|42    |"),
      percent("%x %X %o %#x %#o %#x", {255, 255, 8, 255, 8, 0}, "ff FF 10 0xff 0o10 0x0"),
      percent("%.3d|%d|%d", {5, 3.99, -3.99}, "005|3|-3"),
      percent("%f|%.2f|%08.3f", {3.14159, 3.14159, -3.14159}, "3.141590|3.14|-003.142"),
      percent("%e|%E|%g|%g|%G", {12345.678, 12345.678, 0.00001, 123456789.0, 1e-10},
              "1.234568e+04|1.234568E+04|1e-05|1.23457e+08|1E-10"),
      percent("%c%c|%d%%", {65, "é", 50}, "Aé|50%"),
      percent("%*d|%-*d|%.*f", {5, 42, 4, 7, 2, 3.14159}, "   42|7   |3.14"),
      percent("%s|%s %s|%s", {Json::array({1, "a"}), nullptr, true, 1.0}, "[1, 'a']|None True|1.0"),
      {Form::kPercent,
       "%(name)s is %(age)03d",
       Json::array(),
       {{"name", "Ann"}, {"age", 7}},
       true,
       "Ann is 007"},
      percent_error("%s %s", {"x"}, "TypeError", "not enough arguments for format string"),
      percent_error("%s", {"x", "y"}, "TypeError",
                    "not all arguments converted during string formatting"),
      percent_error("%d", {"x"}, "TypeError", "%d format: a real number is required, not str"),
      percent_error("%x", {1.5}, "TypeError", "%x format: an integer is required, not float"),
      percent_error("%f", {"x"}, "TypeError", "must be real number, not str"),
      percent_error("%c", {"ab"}, "TypeError", "%c requires int or char"),
      percent_error("a %y", {1}, "ValueError",
                    "unsupported format character 'y' (0x79) at index 3"),
      percent_error("abc %", {1}, "ValueError", "incomplete format"),
      percent_error("%(a)s", {"x"}, "TypeError", "format requires a mapping"),
      {Form::kPercent, "%(b)s", Json::array(), {{"a", 1}}, true, "", "KeyError", "'b'"},

      brace("{0}{1}{0}", {"a", "b"}, none, "aba"),
      brace("{} and {}", {"a", 1}, none, "a and 1"),
      brace("{:{}}|{:>{}}", {"a", 3, "b", 2}, none, "a  | b"),
      brace("{name}!|{{}}|{{{name}}}", Json::array(), {{"name", "x"}}, "x!|{}|{x}"),
      brace("{a:>5}|{a:<5}|{a:^5}|{a:*^7}|{a:é>4}", Json::array(), {{"a", "ab"}},
            "   ab|ab   | ab  |**ab***|ééab"),
      brace("{n:5}|{t:5}|{t:05}", Json::array(), {{"n", 42}, {"t", "ab"}}, "   42|ab   |ab000"),
      brace("{p:+d}|{p: d}|{m:-d}|{m:05d}|{p:=+6d}|{p:0>5}", Json::array(), {{"p", 42}, {"m", -42}},
            "+42| 42|-42|-0042|+   42|00042"),
      brace("{n:,}|{n:_}|{h:_x}|{f:,.2f}|{m:,d}|{s:010,}", Json::array(),
            {{"n", 1234567}, {"h", 1048575}, {"f", 1234567.891}, {"m", -1234}, {"s", 1234}},
            "1,234,567|1_234_567|f_ffff|1,234,567.89|-1,234|00,001,234"),
      brace("{b:#b}|{o:#o}|{x:#x}|{x:#X}|{x:X}|{c:c}", Json::array(),
            {{"b", 5}, {"o", 8}, {"x", 255}, {"c", 65}}, "0b101|0o10|0xff|0XFF|FF|A"),
      brace("{p:.3}|{p:.3f}|{e:.2e}|{t:g}|{r:.1%}|{i:e}|{i:%}", Json::array(),
            {{"p", 3.14159}, {"e", 12345.678}, {"t", 0.00001}, {"r", 0.256}, {"i", 1}},
            "3.14|3.142|1.23e+04|1e-05|25.6%|1.000000e+00|100.000000%"),
      brace("{o}|{o:.3}|{q:.1f}|{h:>6}|{big:.3}|{z:z.1f}", Json::array(),
            {{"o", 1.0}, {"q", 2.25}, {"h", 1.5}, {"big", 123456.0}, {"z", -0.04}},
            "1.0|1.0|2.2|   1.5|1.23e+05|0.0"),
      brace("{s:.3s}|{s:>8.2}", Json::array(), {{"s", "abcdef"}}, "abc|      ab"),
      brace("{s!r}|{n!s:>3}|{s!a}", Json::array(), {{"s", "é"}, {"n", 1}}, "'é'|  1|'\\xe9'"),
      brace("{t}|{t:>5}|{n}|{l}|{d}", Json::array(),
            {{"t", true}, {"n", nullptr}, {"l", Json::array({1, "a"})}, {"d", {{"k", 1}}}},
            "True|    1|None|[1, 'a']|{'k': 1}"),
      brace("{d[a]}|{d[list][1]}|{l[0]}", Json::array(),
            {{"d", {{"a", 1}, {"list", {5, 6}}}}, {"l", {"x", "y"}}}, "1|6|x"),
      brace("{v:{w}.{p}f}|{v:>{w}}", Json::array(), {{"v", 3.14159}, {"w", 8}, {"p", 2}},
            "    3.14| 3.14159"),
      brace_error("{} {}", {"a"}, none, "IndexError",
                  "Replacement index 1 out of range for positional args tuple"),
      brace_error("{5}", {"a"}, none, "IndexError",
                  "Replacement index 5 out of range for positional args tuple"),
      brace_error("{99999999999999999999999}", {"a"}, none, "ValueError",
                  "Too many decimal digits in format string"),
      brace_error("{0}{}", {1, 2}, none, "ValueError",
                  std::string(morv_core::kManualThenAutomaticNumbering)),
      brace_error("{}{0}", {1, 2}, none, "ValueError",
                  std::string(morv_core::kAutomaticThenManualNumbering)),
      brace_error("{missing}", Json::array(), {{"present", 1}}, "KeyError", "'missing'"),
      brace_error("{a} }", Json::array(), {{"a", 1}}, "ValueError",
                  "Single '}' encountered in format string"),
      brace_error("{a} {", Json::array(), {{"a", 1}}, "ValueError",
                  "Single '{' encountered in format string"),
      brace_error("{a!x}", Json::array(), {{"a", 1}}, "ValueError",
                  "Unknown conversion specifier x"),
      brace_error("{a:d}", Json::array(), {{"a", "t"}}, "ValueError",
                  "Unknown format code 'd' for object of type 'str'"),
      brace_error("{a:s}", Json::array(), {{"a", 1}}, "ValueError",
                  "Unknown format code 's' for object of type 'int'"),
      brace_error("{a:.2d}", Json::array(), {{"a", 1}}, "ValueError",
                  "Precision not allowed in integer format specifier"),
      brace_error("{a:+}", Json::array(), {{"a", "t"}}, "ValueError",
                  "Sign not allowed in string format specifier"),
      brace_error("{a:=5}", Json::array(), {{"a", "t"}}, "ValueError",
                  "'=' alignment not allowed in string format specifier"),
      brace_error("{a:,x}", Json::array(), {{"a", 1}}, "ValueError",
                  "Cannot specify ',' with 'x'."),
      brace_error("{a:,_}", Json::array(), {{"a", 1}}, "ValueError",
                  "Cannot specify both ',' and '_'."),
      brace_error("{a:abc}", Json::array(), {{"a", 1}}, "ValueError", "Invalid format specifier"),
      brace_error("{a:>5}", Json::array(), {{"a", nullptr}}, "TypeError",
                  "unsupported format string passed to NoneType.__format__"),
      brace_error("{a[b]}", Json::array(), {{"a", {{"c", 1}}}}, "KeyError", "'b'"),
      brace_error("{a[3]}", Json::array(), {{"a", {1}}}, "IndexError", "list index out of range"),
  };
  // In the error rows, positions count from 0: the `y` of `a %y` is at index 3. KeyError messages
  // are the key in quotes, as Python prints them. An index with too many digits is a ValueError,
  // while a plain 5 with one argument is an IndexError. The two messages on mixed numbering come
  // from `morv_core` constants, so rewording those changes the expected text as well.
  return cases;
}

}  // namespace

const std::vector<PythonFormatCase>& python_format_cases() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  // The language makes this first build safe when several threads call at once.
  static const std::vector<PythonFormatCase> cases = build();
  return cases;
}

}  // namespace morv_test
