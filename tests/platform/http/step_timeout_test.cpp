// The timeout bounds each network step, not the exchange: a write or a read
// that stalls fails with its class path, a reader slower than the timeout
// between reads is not failed, and nothing of the bound outlives the
// exchange on the caller's io_context.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "platform/http/http_client.hpp"
#include "platform/http/sse.hpp"
#include "platform/raw_provider_error.hpp"
#include "tests/support/direct_client.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/loopback_listener.hpp"
#include "tests/support/raised.hpp"
#include "tests/support/run.hpp"

namespace platform::http {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using morv_test::direct;
using morv_test::FakeHttpServer;
using morv_test::LoopbackListener;
using morv_test::Reply;
using morv_test::run;
using namespace std::chrono_literals;

ClientOptions with_timeout(std::chrono::milliseconds timeout) {
  ClientOptions options = direct();
  options.timeout = timeout;
  return options;
}

awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(use_awaitable);
}

// Holds the connection open without a further byte until the client leaves.
awaitable<void> hold(asio::ip::tcp::socket& socket) {
  char byte;
  boost::system::error_code ignored;
  co_await socket.async_read_some(asio::buffer(&byte, 1),
                                  asio::redirect_error(use_awaitable, ignored));
}

// Answers with the head and the first event of a stream, then stalls.
awaitable<void> stall_after_first_event(asio::ip::tcp::socket socket) {
  asio::streambuf request;
  co_await asio::async_read_until(socket, request, "\r\n\r\n", use_awaitable);
  const std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
      "9\r\ndata: 1\n\n\r\n";
  co_await asio::async_write(socket, asio::buffer(reply), use_awaitable);
  co_await hold(socket);
}

// Never reads, so a large request body fills the socket buffers and stalls.
awaitable<void> never_read(asio::ip::tcp::socket socket) {
  co_await sleep_for(std::chrono::hours(1));
  socket.close();
}

std::string url_of(const LoopbackListener& listener) {
  return "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
}

TEST(StepTimeoutTest, AStalledStepFailsWithItsClassPath) {
  HttpClient client(with_timeout(200ms));

  LoopbackListener stalling(stall_after_first_event);
  const auto read_stall = run([&]() -> awaitable<std::string> {
    auto response = co_await client.open_stream(HttpRequest::get(url_of(stalling)));
    SseStream events(std::move(response.body));
    EXPECT_EQ((co_await events.next())->data, "1");
    co_return co_await morv_test::raised_by(events.next());
  }());
  EXPECT_EQ(read_stall, "httpx.ReadTimeout");

  // More than loopback socket buffers hold, so the write cannot finish.
  LoopbackListener deaf(never_read);
  auto upload = HttpRequest::get(url_of(deaf));
  upload.method = "POST";
  upload.body = RawBody{std::string(64 * 1024 * 1024, 'x')};
  EXPECT_EQ(morv_test::raised([&] { run(client.send(std::move(upload))); }), "httpx.WriteTimeout");
  EXPECT_EQ(client.idle_connections(), 0u);
}

// Over TLS the watchdog cuts the read under the TLS layer; the caller still
// sees a read timeout, and the connection is not kept.
TEST(StepTimeoutTest, AStalledReadOverTlsFailsWithAReadTimeout) {
  FakeHttpServer::Options tls;
  tls.tls = true;
  tls.certificate_hosts = {"127.0.0.1"};
  FakeHttpServer server(tls);
  server.route("GET", "/hang", Reply::hang());
  server.route("GET", "/ok", Reply::json({{"ok", true}}));
  auto options = with_timeout(200ms);
  options.tls.extra_ca_pem = {server.certificate_pem()};
  HttpClient client(options);
  EXPECT_EQ(run(client.send(HttpRequest::get(server.url("/ok")))).status, 200);
  EXPECT_EQ(morv_test::raised([&] { run(client.send(HttpRequest::get(server.url("/hang")))); }),
            "httpx.ReadTimeout");
  EXPECT_EQ(client.idle_connections(), 0u);
}

// The bound is on each read: time the caller spends between reads, however
// long, is not the server's.
TEST(StepTimeoutTest, AReaderSlowerThanTheTimeoutIsNotFailed) {
  FakeHttpServer server;
  std::vector<std::string> chunks;
  std::string expected;
  for (int i = 0; i < 8; ++i) {
    chunks.push_back("data: " + std::string(16 * 1024, static_cast<char>('a' + i)) + "\n\n");
    expected += chunks.back();
  }
  server.route("GET", "/slow-reader", Reply::sse(chunks));
  HttpClient client(with_timeout(50ms));
  const auto body = run([&]() -> awaitable<std::string> {
    auto response = co_await client.open_stream(HttpRequest::get(server.url("/slow-reader")));
    std::string all;
    while (auto chunk = co_await response.body.next()) {
      all += *chunk;
      co_await sleep_for(120ms);
    }
    co_return all;
  }());
  EXPECT_EQ(body, expected);
  EXPECT_EQ(client.idle_connections(), 1u);
}

// With an hour's timeout, a bound left armed after an exchange would keep
// `run` from returning for that hour.
TEST(StepTimeoutTest, NoBoundOutlivesTheExchange) {
  FakeHttpServer server;
  server.route("GET", "/json", Reply::json({{"ok", true}}));
  std::vector<std::string> long_stream(40, "data: " + std::string(4096, 'x') + "\n\n");
  server.route("GET", "/stream", Reply::sse(long_stream));
  HttpClient client(with_timeout(std::chrono::hours(1)));

  EXPECT_EQ(run(client.send(HttpRequest::get(server.url("/json")))).status, 200);
  run([&]() -> awaitable<void> {
    auto response = co_await client.open_stream(HttpRequest::get(server.url("/stream")));
    EXPECT_TRUE((co_await response.body.next()).has_value());
  }());  // given up mid-body
  EXPECT_EQ(run(client.send(HttpRequest::get(server.url("/stream")))).body.size(), 40 * (4096 + 8));
}

// A caller that gives up cancels the step under way: it sees the
// `operation_aborted` it caused rather than a transport error, and nothing
// stays armed (with an hour's timeout `run` would otherwise not return).
TEST(StepTimeoutTest, CancellationPassesThroughAndLeavesNothingArmed) {
  FakeHttpServer server;
  server.route("GET", "/hang", Reply::hang());
  HttpClient client(with_timeout(std::chrono::hours(1)));
  std::string seen;
  const auto attempt = [&]() -> awaitable<void> {
    try {
      co_await client.send(HttpRequest::get(server.url("/hang")));
      seen = "an answer";
    } catch (const boost::system::system_error& error) {
      seen = error.code() == asio::error::operation_aborted ? "aborted" : error.what();
    } catch (const RawProviderError& error) {
      seen = error.class_path();
    }
  };
  run([&]() -> awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    co_await (attempt() || sleep_for(100ms));
  }());
  EXPECT_EQ(seen, "aborted");
  EXPECT_EQ(client.idle_connections(), 0u);
}

}  // namespace
}  // namespace platform::http
