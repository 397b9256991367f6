#include <gtest/gtest.h>

#include <thread>

#include "platform/http/http_client.hpp"
#include "platform/http/json_lines.hpp"
#include "platform/http/sse.hpp"
#include "tests/support/direct_client.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/run.hpp"

namespace platform::http {
namespace {

using boost::asio::awaitable;
using morv_test::direct;
using morv_test::FakeHttpServer;
using morv_test::Reply;
using morv_test::run;
using namespace std::chrono_literals;

HttpResponse get(HttpClient& client, const FakeHttpServer& server, const std::string& path) {
  return run(client.send(HttpRequest::get(server.url(path))));
}

// Bytes a server sends beyond what the response's framing covers would be
// read as the head of the next response on that connection.
TEST(ConnectionPoolTest, AConnectionWithBytesLeftOverIsNotReused) {
  const std::string smuggled = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nevil!";
  FakeHttpServer server;
  server.route("GET", "/two-answers", Reply::text("first").followed_by(smuggled));
  server.route("HEAD", "/head-with-body", Reply::text("a body for HEAD").with_body_for_head());
  server.route("GET", "/next", Reply::text("the real answer"));
  HttpClient client(direct());

  EXPECT_EQ(get(client, server, "/two-answers").body, "first");
  EXPECT_EQ(get(client, server, "/next").body, "the real answer");

  EXPECT_EQ(run(client.send(HttpRequest::head(server.url("/head-with-body")))).status, 200);
  EXPECT_EQ(get(client, server, "/next").body, "the real answer");

  EXPECT_EQ(server.accept_count(), 4u);
}

TEST(ConnectionPoolTest, ExpiredIdleConnectionsAreNotReused) {
  FakeHttpServer server;
  server.route("GET", "/a", Reply::json({}));
  auto options = direct();
  options.keepalive_expiry = 1ms;
  HttpClient client(options);
  get(client, server, "/a");
  EXPECT_EQ(client.idle_connections(), 1u);
  std::this_thread::sleep_for(20ms);  // let the idle connection expire
  get(client, server, "/a");
  EXPECT_EQ(server.accept_count(), 2u);
  EXPECT_EQ(client.idle_connections(), 1u);  // the expired one was closed and dropped
}

// The pool keeps at most `max_idle_per_host` per origin: the oldest gives way.
TEST(ConnectionPoolTest, TheOldestIdleConnectionIsEvicted) {
  FakeHttpServer server;
  server.route("GET", "/s", Reply::sse({"data: x\n\n"}));
  auto options = direct();
  options.max_idle_per_host = 2;
  HttpClient client(options);
  // Three streams at once, so that three connections finish one after another.
  const auto three_at_once = [&]() -> awaitable<void> {
    std::vector<StreamingResponse> open;
    for (int i = 0; i < 3; ++i) {
      open.push_back(co_await client.open_stream(HttpRequest::get(server.url("/s"))));
    }
    for (auto& response : open) {
      co_await response.body.read_all();
    }
  };
  // One io_context throughout: connections serve only the context that opened them.
  run([&]() -> awaitable<void> {
    co_await three_at_once();
    EXPECT_EQ(client.idle_connections(), 2u);
    // The two kept (the most recently finished, 3 and 2) serve two of the
    // next three; the evicted first one is gone, so one more is opened.
    co_await three_at_once();
  }());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[3].connection, 3u);
  EXPECT_EQ(requests[4].connection, 2u);
  EXPECT_EQ(requests[5].connection, 4u);
  EXPECT_EQ(server.accept_count(), 4u);
}

// A body or a stream given up part way leaves its connection mid-response:
// it is closed, and the next request on the client starts clean.
TEST(ConnectionPoolTest, GivingUpMidBodyOrMidEventLeavesTheNextRequestClean) {
  // Longer than one read, so that neither body can have ended when it is given up.
  std::vector<std::string> events = {"data: one\n\n", "event: delta\ndata: par"};
  std::vector<std::string> lines = {"{\"n\":1}\n{\"n\""};
  for (int i = 0; i < 50; ++i) {
    events.push_back(std::string(2000, 'x'));
    lines.push_back(std::string(2000, ' '));
  }
  events.push_back("\n\n");
  lines.push_back(":2}\n");
  FakeHttpServer server;
  server.route("GET", "/events", Reply::sse(events));
  server.route("GET", "/lines", Reply::json_lines(lines));
  server.route("GET", "/next", Reply::text("clean"));
  HttpClient client(direct());
  run([&]() -> awaitable<void> {
    {
      auto response = co_await client.open_stream(HttpRequest::get(server.url("/events")));
      SseStream events(std::move(response.body));
      EXPECT_EQ((co_await events.next())->data, "one");
    }  // mid-event: "event: delta" was read, its data was not
    EXPECT_EQ((co_await client.send(HttpRequest::get(server.url("/next")))).body, "clean");
    {
      auto response = co_await client.open_stream(HttpRequest::get(server.url("/lines")));
      auto chunk = co_await response.body.next();
      EXPECT_TRUE(chunk.has_value());
    }  // mid-body
    EXPECT_EQ((co_await client.send(HttpRequest::get(server.url("/next")))).body, "clean");
  }());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_NE(requests[1].connection, requests[0].connection);
  EXPECT_NE(requests[3].connection, requests[2].connection);
}

}  // namespace
}  // namespace platform::http
