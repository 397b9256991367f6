// Reads a multipart/form-data body the way a provider's upload endpoint does.
//
//   auto parts = morv_test::parse_multipart(request.header("Content-Type").value(), request.body);
//   EXPECT_EQ(parts[0].name, "files[]");
//   EXPECT_EQ(parts[0].filename, "my-skill.zip");
//
// Fails the calling test (and returns what it read so far) when the content
// type names no boundary or the body is not framed by it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morv_test {

struct MultipartPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string data;
};

std::vector<MultipartPart> parse_multipart(std::string_view content_type, std::string_view body);

}  // namespace morv_test
