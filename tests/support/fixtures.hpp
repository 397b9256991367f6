// Access to the recorded bodies and streams under tests/fixtures/.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morv_test {

std::filesystem::path fixture_path(const std::string& relative);

// The whole fixture as bytes; throws std::runtime_error when it is missing.
std::string read_fixture(const std::string& relative);

// The paths, relative to the fixture root and in name order, of the fixtures
// directly in `folder` whose names end in `suffix`.
std::vector<std::string> fixtures_in(const std::string& folder, std::string_view suffix);

}  // namespace morv_test
