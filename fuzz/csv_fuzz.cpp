// CSV from outside: the reader never fails other than by raising
// `ValueError`, and the rows it gives, written back with every field quoted,
// read back as the same rows.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/csv.hpp"
#include "morv_core/errors.hpp"

namespace {

std::string quoted(const std::vector<morv_core::CsvRow>& rows) {
  std::string text;
  for (const morv_core::CsvRow& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      text += i == 0 ? "\"" : ",\"";
      for (char c : row[i]) {
        text.push_back(c);
        if (c == '"')
          text.push_back('"');
      }
      text.push_back('"');
    }
    text += "\r\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<morv_core::CsvRow> rows;
  try {
    rows = morv_core::parse_csv(input);
  } catch (const morv_core::ValueError&) {
    return 0;
  }
  if (morv_core::parse_csv(quoted(rows)) != rows)
    std::abort();
  return 0;
}
