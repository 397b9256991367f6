/*
 * Splits the multipart body of a recorded request into parts that a test can check. The delimiter
 * is built from the boundary in the Content-Type header; the loop then steps from one delimiter to
 * the next, reads the head lines of the part between them and copies the bytes after the blank
 * line. A body that runs out before the closing delimiter fails the test, but the parts read up to
 * there are still returned.
 */
#include "tests/support/multipart_form.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace morv_test {

namespace {

// The value of `key="..."` in a Content-Disposition line.
std::optional<std::string> disposition_parameter(std::string_view line, std::string_view key) {
  // The leading `; ` keeps a search for `name` from matching the end of `filename=`.
  const std::string marker = "; " + std::string(key) + "=\"";
  const std::size_t start = line.find(marker);
  if (start == std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t from = start + marker.size();
  const std::size_t end = line.find('"', from);
  // With no closing quote, `substr` clamps the huge count and the rest of the line is returned.
  return std::string(line.substr(from, end - from));
}

}  // namespace

std::vector<MultipartPart> parse_multipart(const RecordedRequest& request) {
  std::vector<MultipartPart> parts;
  const std::string content_type = request.header("Content-Type").value_or("");
  const std::string prefix = "multipart/form-data; boundary=";
  if (content_type.rfind(prefix, 0) != 0) {
    ADD_FAILURE() << "not a multipart body: " << content_type;
    return parts;
  }
  const std::string delimiter = "--" + content_type.substr(prefix.size());
  const std::string& body = request.body;
  std::size_t position = body.find(delimiter);
  while (position != std::string::npos) {
    position += delimiter.size();
    if (body.compare(position, 2, "--") == 0) {
      return parts;
    }
    position += 2;  // CRLF after the delimiter
    const std::size_t head_end = body.find("\r\n\r\n", position);
    // If `head_end` is npos this search yields npos as well, so both can be tested afterwards.
    const std::size_t next = body.find("\r\n" + delimiter, head_end);
    if (head_end == std::string::npos || next == std::string::npos) {
      break;
    }
    MultipartPart part;
    std::string_view head(body.data() + position, head_end - position);
    while (!head.empty()) {
      const std::size_t line_end = head.find("\r\n");
      const std::string_view line = head.substr(0, line_end);
      if (line.rfind("Content-Disposition:", 0) == 0) {
        part.name = disposition_parameter(line, "name").value_or("");
        part.filename = disposition_parameter(line, "filename");
      } else if (line.rfind("Content-Type: ", 0) == 0) {
        part.content_type = std::string(line.substr(14));
      }
      head = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    }
    // The 4 skips the blank line; the CRLF before the delimiter belongs to the framing, not to the
    // data.
    part.data = body.substr(head_end + 4, next - head_end - 4);
    parts.push_back(std::move(part));
    // Leaves `position` on the delimiter's dashes, where the top of the loop skips over it.
    position = next + 2;
  }
  ADD_FAILURE() << "the multipart body is not closed by its final boundary";
  return parts;
}

}  // namespace morv_test
