/*
 * Parses a multipart body given as a Content-Type value and raw bytes, and checks its framing on
 * the way. The body has to open with the delimiter; each pass then reads one part and looks at the
 * two bytes after the next delimiter, where `--` ends the body and CRLF starts another part. Any
 * other framing fails the test and returns the parts gathered so far. The loop works on views into
 * `body`, but what is stored in a part is a copy.
 */
#include "tests/support/multipart_parser.hpp"

#include <gtest/gtest.h>

#include "morv_core/ascii.hpp"

namespace morv_test {

namespace {

// The value of `key="..."` (or unquoted) in a Content-Disposition header.
std::optional<std::string> disposition_parameter(std::string_view header, std::string_view key) {
  // The `; ` in front stops `name` from being found inside `filename=`.
  const std::string needle = "; " + std::string(key) + "=";
  const auto at = header.find(needle);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = header.substr(at + needle.size());
  if (!rest.empty() && rest.front() == '"') {
    const auto end = rest.find('"', 1);
    // For `"a.txt"` the closing quote is at 6, so 5 characters are taken; an unclosed quote takes
    // the rest.
    return std::string(rest.substr(1, end == std::string_view::npos ? end : end - 1));
  }
  return std::string(rest.substr(0, rest.find(';')));
}

}  // namespace

std::vector<MultipartPart> parse_multipart(std::string_view content_type, std::string_view body) {
  std::vector<MultipartPart> parts;
  const auto boundary_at = content_type.find("boundary=");
  // Only the type is compared in lower case. The boundary is cut from the original text, since its
  // case must match the body.
  if (!morv_core::ascii_lower(content_type).starts_with("multipart/form-data") ||
      boundary_at == std::string_view::npos) {
    ADD_FAILURE() << "not a multipart/form-data content type: " << content_type;
    return parts;
  }
  std::string boundary(content_type.substr(boundary_at + 9));
  if (!boundary.empty() && boundary.front() == '"') {
    // Drops the first and last character, which takes the quotes off a quoted boundary.
    boundary = boundary.substr(1, boundary.size() - 2);
  }
  const std::string delimiter = "--" + boundary;
  if (!body.starts_with(delimiter + "\r\n")) {
    ADD_FAILURE() << "body does not open with the boundary";
    return parts;
  }
  std::size_t pos = delimiter.size() + 2;
  while (true) {
    const auto head_end = body.find("\r\n\r\n", pos);
    const auto next = body.find("\r\n" + delimiter, pos);
    // A head end beyond the next delimiter belongs to a later part, so this part has no blank line
    // of its own.
    if (head_end == std::string_view::npos || next == std::string_view::npos || head_end > next) {
      ADD_FAILURE() << "a part is not framed by the boundary";
      return parts;
    }
    MultipartPart part;
    std::string_view head = body.substr(pos, head_end - pos);
    while (!head.empty()) {
      const auto line_end = head.find("\r\n");
      std::string_view line = head.substr(0, line_end);
      const auto colon = line.find(':');
      // Header names are matched without regard to case, unlike their values.
      const std::string name = morv_core::ascii_lower(line.substr(0, colon));
      std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') {
        value.remove_prefix(1);
      }
      if (name == "content-disposition") {
        part.name = disposition_parameter(value, "name").value_or("");
        part.filename = disposition_parameter(value, "filename");
      } else if (name == "content-type") {
        part.content_type = std::string(value);
      }
      head = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
    }
    part.data = std::string(body.substr(head_end + 4, next - head_end - 4));
    parts.push_back(std::move(part));
    // Moves past the CRLF and the delimiter, to the two bytes that tell a closing boundary from
    // another part.
    pos = next + 2 + delimiter.size();
    if (body.substr(pos, 2) == "--") {
      return parts;
    }
    if (body.substr(pos, 2) != "\r\n") {
      ADD_FAILURE() << "a boundary line is not ended by CRLF";
      return parts;
    }
    pos += 2;
  }
}

}  // namespace morv_test
