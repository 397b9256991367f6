/*
 * Checks the text forms of JSON values: Python's `repr` and `str`, its type names, and the output
 * of `json.dumps` with its options. Most tests are tables of a value and the exact text expected
 * for it. The final tests print deeply nested arrays, which must raise RecursionError past the
 * limit and still print in full at the limit.
 */
#include "morv_core/python_repr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"

namespace morv_core {
namespace {

TEST(PyFloatRepr, MatchesPythonRepr) {
  // Fixed notation covers decimal exponents from -4 to 15, so 0.0001 and 1e15 are written out
  // while 1e-05 and 1e16 are not. Whole numbers keep ".0", and exponents have at least two digits.
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {123456789012345.6, "123456789012345.6"},
      {1e15, "1000000000000000.0"},
      {2.5e-7, "2.5e-07"},
      {1e100, "1e+100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {0.30000000000000004, "0.30000000000000004"},
      {-12.5, "-12.5"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(py_float_repr(value), expected) << expected;
  }
}

TEST(PyRepr, RendersValuesAsPython) {
  // Strings use single quotes unless they hold a single quote and no double quote; with both, the
  // single one is escaped. Printable non-ASCII text stays as it is, while control characters, the
  // no-break space and the zero-width space are escaped. A byte that is not valid UTF-8 is shown
  // as \xff instead of failing.
  const std::pair<Json, const char*> cases[] = {
      {Json(nullptr), "None"},
      {Json(true), "True"},
      {Json(false), "False"},
      {Json(42), "42"},
      {Json(-7), "-7"},
      {Json(18446744073709551615ull), "18446744073709551615"},
      {Json(1.0), "1.0"},
      {Json("text"), "'text'"},
      {Json("it's"), "\"it's\""},
      {Json("both ' and \""), "'both \\' and \"'"},
      {Json("tab\there\nnl\r\\"), "'tab\\there\\nnl\\r\\\\'"},
      {Json(std::string("\x01\x7f", 2)), "'\\x01\\x7f'"},
      {Json("caf\xc3\xa9 \xe2\x9c\x93"), "'caf\xc3\xa9 \xe2\x9c\x93'"},
      {Json("nb\xc2\xa0sp"), "'nb\\xa0sp'"},
      {Json("zw\xe2\x80\x8bsp"), "'zw\\u200bsp'"},
      {Json("\xf0\x9f\x98\x80"), "'\xf0\x9f\x98\x80'"},
      {Json(std::string("bad\xff", 4)), "'bad\\xff'"},
      {Json::array(), "[]"},
      {Json::object(), "{}"},
      {Json{{"a", 1}, {"b", nullptr}}, "{'a': 1, 'b': None}"},
      {Json{{"z", Json::array({1, "x", 2.5, false})}, {"a", Json::object()}},
       "{'z': [1, 'x', 2.5, False], 'a': {}}"},
      {Json::binary({0x61, 0x27, 0x00}), "b\"a'\\x00\""},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(py_repr(value), expected) << expected;
  }
}

TEST(PyTypeName, NamesTheTypePythonWouldSee) {
  // Signed and unsigned integers are separate kinds in the JSON library but one type in Python.
  const std::pair<Json, std::string_view> cases[] = {
      {Json(nullptr), "NoneType"}, {Json(true), "bool"},     {Json(-3), "int"},
      {Json(3u), "int"},           {Json(1.5), "float"},     {Json("x"), "str"},
      {Json::array(), "list"},     {Json::object(), "dict"}, {Json::binary({1}), "bytes"}};
  for (const auto& [value, name] : cases) {
    EXPECT_EQ(morv_core::py_type_name(value), name) << value.dump();
  }
}

TEST(PyStr, LeavesTopLevelStringsUnquoted) {
  EXPECT_EQ(py_str(Json("it's")), "it's");
  // Only a string at the top is left bare; strings inside a container keep their quotes.
  EXPECT_EQ(py_str(Json{{"k", "v"}}), "{'k': 'v'}");
  EXPECT_EQ(py_str(Json(nullptr)), "None");
  EXPECT_EQ(py_str(Json(3.0)), "3.0");
}

TEST(JsonDumps, UsesPythonDefaults) {
  // By default everything outside printable ASCII is escaped, and a code point beyond 0xffff
  // becomes a surrogate pair. Infinity and NaN are written as Python writes them, although JSON
  // has no such values.
  const std::pair<Json, const char*> cases[] = {
      {Json{{"a", 1}, {"b", Json::array({true, nullptr})}}, R"({"a": 1, "b": [true, null]})"},
      {Json{{"k", "caf\xc3\xa9"}}, R"({"k": "caf\u00e9"})"},
      {Json("\xf0\x9f\x98\x80"), R"("\ud83d\ude00")"},
      {Json("q\"b\\n\n\t\b\f\x01\x7f"), R"("q\"b\\n\n\t\b\f\u0001\u007f")"},
      {Json(1.0), "1.0"},
      {Json(1e-05), "1e-05"},
      {Json(1e16), "1e+16"},
      {Json(std::numeric_limits<double>::infinity()), "Infinity"},
      {Json(std::nan("")), "NaN"},
      {Json::array(), "[]"},
      {Json::object(), "{}"},
      {Json("/slash"), R"("/slash")"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(json_dumps(value), expected) << expected;
  }
}

TEST(JsonDumps, HonoursOptions) {
  const Json value{
      {"b", Json::array({1, 2})}, {"a", Json{{"x", "\xc3\xa9"}}}, {"e", Json::array()}};
  JsonDumpsOptions sorted;
  // Sorting changes the order of names from b, a, e to a, b, e; the array's items keep theirs.
  sorted.sort_keys = true;
  EXPECT_EQ(json_dumps(value, sorted), R"({"a": {"x": "\u00e9"}, "b": [1, 2], "e": []})");

  JsonDumpsOptions raw;
  raw.ensure_ascii = false;
  EXPECT_EQ(json_dumps(value, raw), "{\"b\": [1, 2], \"a\": {\"x\": \"\xc3\xa9\"}, \"e\": []}");

  JsonDumpsOptions indented;
  // Indenting puts each item on its own line without a space after the comma, but the empty array
  // stays "[]".
  indented.indent = 2;
  EXPECT_EQ(json_dumps(value, indented),
            "{\n  \"b\": [\n    1,\n    2\n  ],\n  \"a\": {\n    \"x\": \"\\u00e9\"\n  },\n"
            "  \"e\": []\n}");

  JsonDumpsOptions compact;
  compact.item_separator = ",";
  compact.key_separator = ":";
  EXPECT_EQ(json_dumps(value, compact), R"({"b":[1,2],"a":{"x":"\u00e9"},"e":[]})");
}

TEST(JsonDumps, RejectsWhatPythonRejects) {
  EXPECT_THROW(json_dumps(Json::binary({1})), TypeError);
  JsonDumpsOptions strict;
  // Turns the default NaN output into an error.
  strict.allow_nan = false;
  EXPECT_THROW(json_dumps(Json(std::nan("")), strict), ValueError);
}

}  // namespace
}  // namespace morv_core

namespace morv_core {
namespace {

// Uses the JSON library's own parser, which accepts depths that the printing functions refuse;
// `parse_json` would throw before there was anything to print.
Json nested_arrays(std::size_t depth) {
  std::string text(depth, '[');
  text.append(depth, ']');
  return Json::parse(text);
}

// A provider body nested tens of thousands deep must not take the stack down
// with it when the library prints or logs it.
JsonDumpsOptions indented(int indent) {
  JsonDumpsOptions options;
  options.indent = indent;
  return options;
}

TEST(PrintedForms, DeepNestingRaisesRecursionError) {
  const Json hostile = nested_arrays(30000);
  EXPECT_THROW(py_repr(hostile), RecursionError);
  EXPECT_THROW(py_str(hostile), RecursionError);
  EXPECT_THROW(json_dumps(hostile), RecursionError);
  EXPECT_THROW(json_dumps(hostile, indented(2)), RecursionError);

  const Json at_limit = nested_arrays(kMaxJsonDepth);
  // The limit itself is allowed. Each level prints one opening and one closing bracket and no
  // separator, so the length is twice the depth.
  EXPECT_EQ(py_repr(at_limit).size(), 2 * kMaxJsonDepth);
  EXPECT_EQ(json_dumps(at_limit).size(), 2 * kMaxJsonDepth);
}

TEST(JsonDumps, NegativeIndentBreaksLinesWithoutIndenting) {
  // An indent of -3 acts like 0: lines break but carry no leading spaces, and the space after the
  // colon remains.
  EXPECT_EQ(json_dumps(Json{{"a", Json::array({1, 2})}}, indented(-3)), "{\n\"a\": [\n1,\n2\n]\n}");
  EXPECT_EQ(json_dumps(Json::array({1}), indented(0)), "[\n1\n]");
}

}  // namespace
}  // namespace morv_core
