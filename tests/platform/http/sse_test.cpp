// Line ends of every kind, read in reads of every size: the parser finds a
// line's end by the next CR it knows of, so CRs far ahead of, or just past,
// the line it reads must not end the wrong line.
#include "platform/http/sse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::http {
namespace {

// The data of the events `input` holds, read `read_size` bytes at a time.
std::vector<std::string> data_read_by(std::string_view input, std::size_t read_size) {
  SseParser parser;
  std::vector<SseEvent> events;
  for (std::size_t at = 0; at < input.size(); at += read_size) {
    parser.feed(input.substr(at, read_size), events);
  }
  parser.finish(events);
  std::vector<std::string> data;
  for (const SseEvent& event : events) {
    data.push_back(event.data);
  }
  return data;
}

TEST(SseLineEnds, EveryLineEndsAtItsFirstCrOrLfWhateverTheReadSize) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> data;
  };
  const std::string long_line(300, 'x');
  const std::vector<Case> cases = {
      {"CRLF events", "data: a\r\n\r\ndata: b\r\ndata: c\r\n\r\n", {"a", "b\nc"}},
      {"LF lines before a CR far ahead",
       "data: a\ndata: b\n\ndata: " + long_line + "\n\ndata: c\r\n\r\n",
       {"a\nb", long_line, "c"}},
      {"an LF line after CR lines", "data: a\rdata: b\r\ndata: c\n\n", {"a\nb\nc"}},
      {"a CR line after LF lines", "data: a\ndata: b\rdata: c\r\r", {"a\nb\nc"}},
      {"a CR then LF in one line's place", "data: a\r\n\ndata: b\n\r\n", {"a", "b"}},
      {"CR, CR LF and LF blank lines", "data: a\r\rdata: b\r\n\r\ndata: c\n\n", {"a", "b", "c"}},
      {"a lone CR ends the line before a long one",
       "data: a\r\rdata: " + long_line + "\r\n\r\n",
       {"a", long_line}},
      {"no line end at all", "data: " + long_line, {long_line}},
      {"a CR at the very end", "data: a\r", {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t read_size = 1; read_size <= c.input.size(); ++read_size) {
      EXPECT_EQ(data_read_by(c.input, read_size), c.data) << "reads of " << read_size;
    }
  }
}

}  // namespace
}  // namespace platform::http
