// Reads a multipart/form-data body the way a server does, so that tests of an
// upload check what was sent part by part.
//
//   auto parts = morv_test::parse_multipart(server.last_request());
//   EXPECT_EQ(parts.at(0).name, "purpose");
//   EXPECT_EQ(parts.at(1).filename, "notes.txt");
//
// Fails the running test (and returns what it read) for a request that is no
// multipart body, has no boundary or is not closed by the final boundary.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_http_server.hpp"

namespace morv_test {

struct MultipartPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string data;
};

std::vector<MultipartPart> parse_multipart(const RecordedRequest& request);

}  // namespace morv_test
