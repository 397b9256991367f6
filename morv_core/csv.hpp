// Comma-separated values as RFC 4180 writes them.
//
//   auto rows = morv_core::parse_csv("name,notes\r\nx,\"a, \"\"b\"\"\nc\"\r\n");
//   // {{"name", "notes"}, {"x", "a, \"b\"\nc"}}
//
// Fields are separated by commas and records by CRLF, LF or a lone CR. A
// field in double quotes may hold commas, line breaks and doubled quotes; a
// quote inside an unquoted field is kept as a character, as spreadsheet
// programs and Python's reader keep it. A UTF-8 byte order mark at the start
// is dropped, and an empty line is no record, so a table's blank lines read as
// nothing. Every field keeps its blanks.
//
// Throws `morv_core::ValueError` naming the line for a quoted field that never
// ends, for text between a closing quote and the next separator, and for
// bytes that are not UTF-8. Messages never quote a field.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morv_core {

using CsvRow = std::vector<std::string>;

std::vector<CsvRow> parse_csv(std::string_view text);

}  // namespace morv_core
