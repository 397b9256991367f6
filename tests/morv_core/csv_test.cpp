/*
 * Fixes the CSV dialect that `parse_csv` accepts and the wording of its errors. Well-formed texts
 * sit in a table and are compared with the rows they should give, while malformed ones must raise
 * an error whose message names a line.
 */
#include "morv_core/csv.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "tests/support/error_message.hpp"

namespace {

using morv_core::CsvRow;
using morv_core::parse_csv;
using Rows = std::vector<CsvRow>;

// `name` is printed only when a comparison fails, so it has to tell which rule broke.
struct Case {
  const char* name;
  std::string text;
  Rows rows;
};

TEST(ParseCsv, ReadsTheCasesOfTheFormat) {
  // An empty line gives no row, yet a line of bare commas does: `,"",` becomes three empty fields.
  // Rows are neither padded nor cut to the width of the first.
  const std::vector<Case> cases = {
      {"plain records with CRLF", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"LF and a last line without a break", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"a lone CR ends a record", "a,b\r1,2\r", {{"a", "b"}, {"1", "2"}}},
      {"a comma inside quotes", "a\n\"x, y\"\n", {{"a"}, {"x, y"}}},
      {"doubled quotes", "a\n\"say \"\"hi\"\"\"\n", {{"a"}, {"say \"hi\""}}},
      {"line breaks inside quotes stay as written",
       "a,b\r\n\"one\r\ntwo\nthree\",x\r\n",
       {{"a", "b"}, {"one\r\ntwo\nthree", "x"}}},
      {"empty fields, quoted or not", "a,b,c\n,\"\",\n", {{"a", "b", "c"}, {"", "", ""}}},
      {"a trailing comma opens an empty last field", "a,b\n1,", {{"a", "b"}, {"1", ""}}},
      {"blanks are kept", "a\n  x  \n", {{"a"}, {"  x  "}}},
      {"a byte order mark is dropped", "\xEF\xBB\xBFname\nx\n", {{"name"}, {"x"}}},
      {"blank lines are no records", "a\n\n1\r\n\r\n2\n", {{"a"}, {"1"}, {"2"}}},
      {"a quote inside an unquoted field is a character", "a\nsay \"x\"\n", {{"a"}, {"say \"x\""}}},
      {"UTF-8 text", "name\n\xC3\xA9t\xC3\xA9\n", {{"name"}, {"\xC3\xA9t\xC3\xA9"}}},
      {"rows of different lengths come as written",
       "a,b\n1\n1,2,3\n",
       {{"a", "b"}, {"1"}, {"1", "2", "3"}}},
      {"an empty text", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_csv(c.text), c.rows) << c.name;
  }
}

TEST(ParseCsv, RefusesMalformedTextNamingTheLine) {
  EXPECT_EQ(morv_test::value_error_of([] { parse_csv("a\n\"open\nstill open"); }),
            "CSV line 2: a quoted field is not closed before the end of the file.");
  EXPECT_EQ(morv_test::value_error_of([] { parse_csv("a,b\n\"x\ny\"z,1\n"); }),
            "CSV line 3: text follows the closing quote of a field.");
  // The message never shows the bytes, which may be part of a secret.
  EXPECT_EQ(morv_test::value_error_of([] { parse_csv("a\nb\n\xFF\xFEkey\n"); }),
            "CSV line 3: the text is not valid UTF-8.");
}

}  // namespace
