/*
 * Resolves fixture names against the MORV_TEST_FIXTURES root, so the relative names that
 * fixtures_in returns can go straight to read_fixture.
 */
#include "tests/support/fixtures.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace morv_test {

std::filesystem::path fixture_path(const std::string& relative) {
  return std::filesystem::path(MORV_TEST_FIXTURES) / relative;
}

std::string read_fixture(const std::string& relative) {
  // Binary mode keeps line endings as recorded, since streams are compared byte for byte.
  std::ifstream in(fixture_path(relative), std::ios::binary);
  if (!in) {
    throw std::runtime_error("missing test fixture: " + relative);
  }
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> fixtures_in(const std::string& folder, std::string_view suffix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(fixture_path(folder))) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.ends_with(suffix)) {
      names.push_back(folder + "/" + name);
    }
  }
  // directory_iterator gives no order of its own; sorting makes runs the same on every machine.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace morv_test
