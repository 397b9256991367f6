// Line ends of every kind, read in reads of every size: the parser finds a
// line's end by the next CR it knows of, so CRs far ahead of, or just past,
// the line it reads must not end the wrong line. The parser tells "data:"
// and "event:" lines by their first bytes, and checks the line limit once for
// a chunk within it, so lines that only look like those, and limits met in
// every place a read can cut, are read here too.
#include "platform/http/sse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/raised.hpp"

namespace platform::http {
namespace {

// The events `input` holds, read `read_size` bytes at a time.
std::vector<SseEvent> events_read_by(std::string_view input, std::size_t read_size,
                                     const ReadLimits& limits = {}) {
  SseParser parser(limits);
  std::vector<SseEvent> events;
  for (std::size_t at = 0; at < input.size(); at += read_size) {
    parser.feed(input.substr(at, read_size), events);
  }
  parser.finish(events);
  return events;
}

// The data of the events `input` holds, read `read_size` bytes at a time.
std::vector<std::string> data_read_by(std::string_view input, std::size_t read_size) {
  const std::vector<SseEvent> events = events_read_by(input, read_size);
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

SseEvent event(std::string name, std::string data, std::optional<std::string> id = {},
               std::optional<std::int64_t> retry = {}) {
  return SseEvent{std::move(name), std::move(data), std::move(id), retry};
}

TEST(SseFields, LinesThatOnlyLookLikeDataOrEventLinesAreReadAsTheFieldsTheyName) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<SseEvent> events;
  };
  const std::vector<Case> cases = {
      {"fields named like data and event",
       "dat: a\ndatum: b\ndata : c\ndataa: d\neven: e\nevents: f\nd\ne\ndata: g\n\n",
       {event("", "g")}},
      {"data and event without a colon", "event\ndata\n\n", {event("", "")}},
      {"no space, two spaces and a colon in the value",
       "event:x\ndata:  y\n\nevent: a:b\ndata::\n\n",
       {event("x", " y"), event("a:b", ":")}},
      {"a comment naming a field", ": data: x\n:event: y\n\n", {}},
      {"id and retry beside them, in CRLF lines",
       "retry: 25\r\nid: 3\r\nevent: e\r\ndata: d\r\n\r\nretry: -1\r\ndata: f\r\n\r\n",
       {event("e", "d", "3", 25), event("", "f", "3")}},
      {"a data line of no value beside joined ones, in CR lines",
       "data\rdata: a\rdata:\r\r",
       {event("", "\na\n")}},
      {"the last event of several ends with the stream",
       "event: a\ndata: 1\n\nevent: b\ndata: 2",
       {event("a", "1"), event("b", "2")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t read_size = 1; read_size <= c.input.size(); ++read_size) {
      EXPECT_EQ(events_read_by(c.input, read_size), c.events) << "reads of " << read_size;
    }
  }
}

// A line at the limit passes and one byte more raises, whether the line lies
// in one read, is cut across reads, or fills a read larger than the limit.
TEST(SseFields, TheLineLimitHoldsWhereverReadsCutTheLine) {
  ReadLimits limits;
  limits.max_sse_line_bytes = 16;
  const std::string at_limit = "data: " + std::string(10, 'x');
  const std::string past_limit = at_limit + "x";
  for (const char* end : {"\n", "\r\n", "\r"}) {
    const std::string fits = "data: a\n\n" + at_limit + end + end + "data: b\n\n";
    const std::string too_long = "data: a\n\n" + past_limit + end + end;
    for (std::size_t read_size = 1; read_size <= too_long.size() + 8; ++read_size) {
      SCOPED_TRACE(testing::Message() << "reads of " << read_size << ", line end "
                                      << (end[0] == '\n' ? "LF"
                                          : end[1]       ? "CRLF"
                                                         : "CR"));
      EXPECT_EQ(events_read_by(fits, read_size, limits).size(), 3u);
      EXPECT_EQ(morv_test::raised([&] { events_read_by(too_long, read_size, limits); }),
                "httpx.RemoteProtocolError");
    }
  }
}

}  // namespace
}  // namespace platform::http
