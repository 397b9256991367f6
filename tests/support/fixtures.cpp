#include "tests/support/fixtures.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace morv_test {

std::filesystem::path fixture_path(const std::string& relative) {
  return std::filesystem::path(MORV_TEST_FIXTURES) / relative;
}

std::string read_fixture(const std::string& relative) {
  std::ifstream in(fixture_path(relative), std::ios::binary);
  if (!in) {
    throw std::runtime_error("missing test fixture: " + relative);
  }
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace morv_test
