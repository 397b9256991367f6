// Access to the recorded bodies and streams under tests/fixtures/.
#pragma once

#include <filesystem>
#include <string>

namespace morv_test {

std::filesystem::path fixture_path(const std::string& relative);

// The whole fixture as bytes; throws std::runtime_error when it is missing.
std::string read_fixture(const std::string& relative);

}  // namespace morv_test
