#include "platform/http/read_limits.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "morv_core/errors.hpp"
#include "platform/http/frame_stream.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/json_lines.hpp"
#include "platform/http/sse.hpp"
#include "platform/raw_provider_error.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/raised.hpp"
#include "tests/support/run.hpp"

namespace platform::http {
namespace {

using boost::asio::awaitable;
using morv_test::FakeHttpServer;
using morv_test::raised_by;
using morv_test::Reply;
using morv_test::run;

awaitable<void> drain_sse(ByteStream body) {
  SseStream events(std::move(body));
  while (co_await events.next()) {
  }
}

awaitable<void> drain_json_lines(ByteStream body) {
  JsonLinesStream lines(std::move(body));
  while (co_await lines.next()) {
  }
}

awaitable<void> drain_frames(ByteStream body) {
  auto frames = FrameStream::length_prefixed(std::move(body));
  while (co_await frames.next()) {
  }
}

awaitable<void> drain_whole(ByteStream body) {
  co_await body.read_all();
}

// The class path of what `drain` raised and the read limit the error names.
awaitable<std::pair<std::string, morv_core::Json>> failure_of(awaitable<void> drain) {
  try {
    co_await std::move(drain);
  } catch (const RawProviderError& error) {
    co_return std::pair{error.class_path(),
                        error.info().attributes.value(kReadLimitAttribute, morv_core::Json())};
  }
  co_return std::pair{std::string("<no error>"), morv_core::Json()};
}

std::string big_endian_size(std::uint32_t size) {
  return {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
          static_cast<char>(size >> 8), static_cast<char>(size)};
}

// Each reader stops at its limit with a transport error that names the limit
// (so that it is not taken for a broken connection), however the server
// spreads the oversized item over chunks; the same kind of item within the
// limit reads fine.
TEST(ReadLimitsTest, EveryReaderStopsAtItsLimit) {
  ClientOptions options;
  options.trust_env = false;
  options.limits.max_body_bytes = 4096;
  options.limits.max_sse_line_bytes = 1024;
  options.limits.max_sse_event_bytes = 2048;
  options.limits.max_json_line_bytes = 1024;
  options.limits.max_frame_bytes = 1024;

  const std::string line(600, 'x');
  struct Case {
    std::string name;
    Reply over;
    Reply within;
    awaitable<void> (*drain)(ByteStream);
    std::uint64_t limit;
  };
  std::vector<Case> cases;
  cases.push_back({"one SSE line", Reply::sse({"data: " + line, line, "\n\n"}),
                   Reply::sse({"data: " + line, "\n\n"}), drain_sse, 1024});
  cases.push_back(
      {"one SSE event of short lines",
       Reply::sse({"data: " + line + "\n", "data: " + line + "\n", "data: " + line + "\n",
                   "data: " + line + "\n\n"}),
       Reply::sse({"data: " + line + "\n", "data: " + line + "\n\n", "data: " + line + "\n\n"}),
       drain_sse, 2048});
  cases.push_back({"one JSON line", Reply::json_lines({"\"" + line, line + "\"\n"}),
                   Reply::json_lines({"\"" + line + "\"\n", "\"" + line + "\"\n"}),
                   drain_json_lines, 1024});
  cases.push_back({"one frame",
                   Reply::stream({big_endian_size(2000), std::string(1996, 'f')},
                                 "application/vnd.amazon.eventstream"),
                   Reply::stream({big_endian_size(1000), std::string(996, 'f')},
                                 "application/vnd.amazon.eventstream"),
                   drain_frames, 1024});
  cases.push_back({"a body read whole", Reply::text(std::string(5000, 'b')),
                   Reply::text(std::string(4096, 'b')), drain_whole, 4096});

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.route("GET", "/over", std::move(c.over));
    server.route("GET", "/within", std::move(c.within));
    HttpClient client(options);
    run([&]() -> awaitable<void> {
      auto over = co_await client.open_stream(HttpRequest::get(server.url("/over")));
      const auto [class_path, limit] = co_await failure_of(c.drain(std::move(over.body)));
      EXPECT_EQ(class_path, "httpx.RemoteProtocolError");
      EXPECT_EQ(limit, c.limit);
      auto within = co_await client.open_stream(HttpRequest::get(server.url("/within")));
      EXPECT_EQ(co_await raised_by(c.drain(std::move(within.body))), "<no error>");
    }());
  }
}

TEST(ReadLimitsTest, SendStopsAtTheBodyLimit) {
  FakeHttpServer server;
  server.route("GET", "/big", Reply::text(std::string(10000, 'b')));
  ClientOptions options;
  options.trust_env = false;
  options.limits.max_body_bytes = 9999;
  HttpClient client(options);
  EXPECT_EQ(morv_test::raised([&] { run(client.send(HttpRequest::get(server.url("/big")))); }),
            "httpx.RemoteProtocolError");
}

// A malformed line (a number no double holds included) fails at its own
// place: the lines before it came first, the lines after it still come.
TEST(ReadLimitsTest, EachBadJsonLineFailsInItsPlace) {
  const auto read_all = [](std::vector<std::string> chunks) {
    return run([&]() -> awaitable<std::vector<std::string>> {
      JsonLinesStream lines(ByteStream::from_chunks(chunks));
      std::vector<std::string> seen;
      for (;;) {
        try {
          auto value = co_await lines.next();
          if (!value) {
            break;
          }
          seen.push_back(value->dump());
        } catch (const morv_core::JSONDecodeError&) {
          seen.push_back("<decode error>");
        }
      }
      co_return seen;
    }());
  };
  const std::vector<std::string> expected = {"1", "2", "<decode error>", "3", "<decode error>",
                                             "4"};
  EXPECT_EQ(read_all({"1\n2\n1e400\n3\n{oops\n4\n"}), expected);
  EXPECT_EQ(read_all({"1\n2\n1e4", "00\n3\n{oo", "ps\n4"}), expected);
}

}  // namespace
}  // namespace platform::http
