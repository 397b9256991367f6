#include "platform/http/websocket_client.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <optional>

#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/task_group.hpp"
#include "platform/raw_provider_error.hpp"
#include "tests/support/fake_websocket_server.hpp"
#include "tests/support/loopback_listener.hpp"
#include "tests/support/raised.hpp"
#include "tests/support/run.hpp"
#include "tests/support/run_to_end.hpp"

namespace platform::http {
namespace {

using boost::asio::awaitable;
using morv_test::FakeWebSocketServer;
using morv_test::run;
using morv_test::WsAction;
using morv_test::WsMessage;

// The RawProviderError `work` raises, or an empty one.
template <typename Work>
RawProviderErrorInfo failure(Work work) {
  try {
    work();
  } catch (const RawProviderError& error) {
    return error.info();
  }
  return {};
}

TEST(WebSocketClientTest, TextAndBinaryRoundTripsWithHandshakeHeaders) {
  FakeWebSocketServer server;
  server.greet({WsAction::text(R"({"type":"session.created"})")});
  WebSocketOptions options;
  options.headers.add("Authorization", "Bearer xai-key");

  std::vector<WebSocketMessage> got;
  run(with_websocket(server.url("/v1/realtime?model=grok"), options,
                     [&](WebSocketClient& ws) -> awaitable<void> {
                       got.push_back(*co_await ws.receive());
                       co_await ws.send_text("héllo");
                       got.push_back(*co_await ws.receive());
                       co_await ws.send_binary(std::string("\x00\xff\x10", 3));
                       got.push_back(*co_await ws.receive());
                     }));

  EXPECT_EQ(got, (std::vector<WebSocketMessage>{{false, R"({"type":"session.created"})"},
                                                {false, "héllo"},
                                                {true, std::string("\x00\xff\x10", 3)}}));
  ASSERT_EQ(server.handshakes().size(), 1u);
  EXPECT_EQ(server.handshakes()[0].target, "/v1/realtime?model=grok");
  EXPECT_EQ(server.handshakes()[0].headers.get("authorization"), "Bearer xai-key");
  EXPECT_EQ(server.received(),
            (std::vector<WsMessage>{{false, "héllo"}, {true, std::string("\x00\xff\x10", 3)}}));
  EXPECT_EQ(server.wait_for_close_codes(1),
            std::vector<std::uint16_t>{1000});  // the scope closed it
}

TEST(WebSocketClientTest, ThePeersCloseEndsReceivingWithItsCode) {
  FakeWebSocketServer server;
  server.on_message([](const WsMessage& in) {
    return std::vector{WsAction::text("last:" + in.data), WsAction::close(4001, "session over")};
  });
  run([&]() -> awaitable<void> {
    auto ws = co_await WebSocketClient::connect(server.url("/"));
    co_await ws.send_text("bye");
    EXPECT_EQ((co_await ws.receive())->data, "last:bye");
    EXPECT_FALSE(co_await ws.receive());
    EXPECT_FALSE(ws.is_open());
    const auto status = ws.close_status().value_or(CloseStatus{});
    EXPECT_EQ(status.code, 4001);
    EXPECT_EQ(status.reason, "session over");
    EXPECT_EQ(co_await morv_test::raised_by(ws.send_text("too late")),
              "websockets.exceptions.ConnectionClosedOK");
    co_await ws.close();  // nothing left to close
  }());
}

TEST(WebSocketClientTest, ClosingWithACodeWhileAnotherTaskReceives) {
  FakeWebSocketServer server;
  server.on_message([](const WsMessage&) { return std::vector<WsAction>{}; });
  run([&]() -> awaitable<void> {
    using namespace boost::asio::experimental::awaitable_operators;
    auto ws = co_await WebSocketClient::connect(server.url("/"));
    int received = 0;
    auto reader = [&]() -> awaitable<void> {
      while (co_await ws.receive()) {
        ++received;
      }
    };
    auto closer = [&]() -> awaitable<void> {
      co_await ws.send_text("one");
      co_await ws.close(4000, "done here");
    };
    co_await (reader() && closer());
    EXPECT_EQ(received, 0);
    EXPECT_FALSE(ws.is_open());
  }());
  EXPECT_EQ(server.wait_for_close_codes(1), std::vector<std::uint16_t>{4000});
}

// A cancelled receive closes the connection and waits for its read to end; a
// second cancellation meanwhile (a scope's, then a deadline's) must not let it
// leave while that read can still write into what the receive holds.
TEST(WebSocketClientTest, AReceiveCancelledAgainLeavesOnlyOnceItsReadHasEnded) {
  FakeWebSocketServer::Options deaf;
  deaf.fault = FakeWebSocketServer::Fault::kDeafAfterHandshake;  // never answers a close frame
  FakeWebSocketServer server(deaf);
  WebSocketOptions options;
  options.close_timeout = std::chrono::minutes(1);  // the abort below ends the close first
  options.keepalive_interval = std::nullopt;
  bool pending_after_cancellations = false;
  run([&]() -> awaitable<void> {
    auto ws = co_await WebSocketClient::connect(server.url("/"), options);
    co_await morv_core::with_task_group([&](morv_core::TaskGroup& group) -> awaitable<void> {
      const auto reader = group.spawn([&]() -> awaitable<void> { co_await ws.receive(); });
      co_await morv_core::yield_now();
      // A close under way meanwhile: the cancelled receive has none left to start.
      group.spawn([&]() -> awaitable<void> { co_await ws.close(); });
      for (int cancellation = 0; cancellation < 4; ++cancellation) {
        co_await morv_core::yield_now();
        reader.cancel();
      }
      co_await morv_core::yield_now();
      pending_after_cancellations = !reader.done();
      ws.abort();  // ends the read; the receive then raises its cancellation
    });
  }());
  EXPECT_TRUE(pending_after_cancellations);
}

// A long message is under way as the client closes, and the peer then fails
// it with a byte that is not UTF-8 and shuts TCP down: the close waits for
// the read to end, and the read, to fail the connection, for the close's
// sending side, which no socket event gives back. Closing while a receive
// is pending, by cancelling it or from another task, still ends within
// `close_timeout` (the bound below only tells a hang).
TEST(WebSocketClientTest, ClosingAsThePeerFailsAMessageMidwayStillEnds) {
  for (const bool tls : {false, true}) {
    for (const bool cancel_the_receive : {true, false}) {
      SCOPED_TRACE(std::string(tls ? "wss, " : "ws, ") +
                   (cancel_the_receive ? "receive cancelled" : "closed by another task"));
      FakeWebSocketServer::Options failing;
      failing.tls = tls;
      failing.fault = FakeWebSocketServer::Fault::kFailMidMessage;
      FakeWebSocketServer server(failing);
      WebSocketOptions options;
      options.close_timeout = std::chrono::milliseconds(200);
      options.keepalive_interval = std::nullopt;
      options.tls.extra_ca_pem = {server.certificate_pem()};
      std::optional<bool> received;
      const morv_test::Ending ending =
          morv_test::run_to_end(std::chrono::seconds(30), [&]() -> awaitable<void> {
            auto ws = co_await WebSocketClient::connect(server.url("/"), options);
            co_await morv_core::with_task_group(
                [&](morv_core::TaskGroup& group) -> awaitable<void> {
                  const auto reader = group.spawn(
                      [&]() -> awaitable<void> { received = (co_await ws.receive()).has_value(); });
                  co_await morv_core::yield_now();
                  if (cancel_the_receive) {
                    reader.cancel();
                  } else {
                    co_await ws.close();
                  }
                });
            EXPECT_FALSE(ws.is_open());
          });
      EXPECT_TRUE(ending.in_time);
      EXPECT_FALSE(ending.raised);
      // A cancelled receive raises its cancellation; the other sees the end.
      EXPECT_EQ(received, cancel_the_receive ? std::nullopt : std::optional<bool>(false));
    }
  }
}

// One large message does not pin its storage: what the connection keeps for
// reading is back under the cap once the message is copied out, or, for a
// message read in place, once the next receive begins.
TEST(WebSocketClientTest, ALargeMessageDoesNotPinTheReadStorage) {
  FakeWebSocketServer server;
  WebSocketOptions options;
  options.max_message_size = 4 << 20;
  const std::string large(2 << 20, 'x');
  run(with_websocket(server.url("/"), options, [&](WebSocketClient& ws) -> awaitable<void> {
    co_await ws.send_text(large);
    EXPECT_EQ((co_await ws.receive())->data, large);
    EXPECT_LE(ws.kept_read_capacity(), kMaxKeptWebSocketCapacity);
    co_await ws.send_text(large);
    EXPECT_EQ((co_await ws.receive_view())->data, large);
    EXPECT_GE(ws.kept_read_capacity(), large.size());  // the view still refers to it
    co_await ws.send_text("small");
    EXPECT_EQ((co_await ws.receive_view())->data, "small");
    EXPECT_LE(ws.kept_read_capacity(), kMaxKeptWebSocketCapacity);
  }));
}

TEST(WebSocketClientTest, ConcurrentSendersNeverInterleaveMessages) {
  FakeWebSocketServer server;
  server.on_message([](const WsMessage&) { return std::vector<WsAction>{}; });
  const std::string big_a(200000, 'a');
  const std::string big_b(200000, 'b');
  run(with_websocket(server.url("/"), {}, [&](WebSocketClient& ws) -> awaitable<void> {
    using namespace boost::asio::experimental::awaitable_operators;
    auto sender = [&](const std::string& payload) -> awaitable<void> {
      for (int i = 0; i < 10; ++i) {
        co_await ws.send_text(payload);
      }
    };
    co_await (sender(big_a) && sender(big_b));
  }));
  const auto received = server.received();
  ASSERT_EQ(received.size(), 20u);
  for (const auto& message : received) {
    EXPECT_TRUE(message.data == big_a || message.data == big_b);
  }
}

TEST(WebSocketClientTest, PingsAndPongsAreSeen) {
  FakeWebSocketServer server;
  server.greet({WsAction::ping("from-server")});
  std::vector<std::pair<ControlFrame, std::string>> seen;
  WebSocketOptions options;
  options.on_control = [&](ControlFrame kind, std::string_view payload) {
    seen.emplace_back(kind, std::string(payload));
  };
  run(with_websocket(server.url("/"), options, [&](WebSocketClient& ws) -> awaitable<void> {
    co_await ws.ping("heartbeat");
    co_await ws.send_text("after-ping");
    EXPECT_EQ((co_await ws.receive())->data, "after-ping");  // control frames arrive during reads
    bool rejected = false;
    try {
      co_await ws.ping(std::string(126, 'x'));
    } catch (const morv_core::ValueError&) {
      rejected = true;
    }
    EXPECT_TRUE(rejected);
  }));
  EXPECT_EQ(seen, (std::vector<std::pair<ControlFrame, std::string>>{
                      {ControlFrame::kPing, "from-server"}, {ControlFrame::kPong, "heartbeat"}}));
}

TEST(WebSocketClientTest, AMessageAboveTheLimitFailsTheConnection) {
  FakeWebSocketServer server;
  server.greet(
      {WsAction::binary(std::string(1024, 'k')), WsAction::binary(std::string(1025, 'x'))});
  WebSocketOptions options;
  options.max_message_size = 1024;
  std::string class_path;
  run([&]() -> awaitable<void> {
    auto ws = co_await WebSocketClient::connect(server.url("/"), options);
    EXPECT_EQ((co_await ws.receive())->data.size(), 1024u);
    class_path = co_await morv_test::raised_by(ws.receive());
    EXPECT_FALSE(ws.is_open());
  }());
  EXPECT_EQ(class_path, "websockets.exceptions.ConnectionClosedError");
  EXPECT_EQ(server.wait_for_close_codes(1), std::vector<std::uint16_t>{1009});
}

TEST(WebSocketClientTest, HandshakeFailures) {
  FakeWebSocketServer::Options refusing;
  refusing.reject_status = 401;
  refusing.reject_body = R"({"error":"invalid api key"})";
  FakeWebSocketServer server(refusing);
  const auto refused = failure([&] { run(WebSocketClient::connect(server.url("/v1/realtime"))); });
  EXPECT_EQ(refused.class_path, "websockets.exceptions.InvalidStatus");
  EXPECT_EQ(refused.status_code, 401);
  EXPECT_EQ(refused.body.value_or(nullptr)["error"], "invalid api key");

  FakeWebSocketServer::Options secure;
  secure.tls = true;
  FakeWebSocketServer wss(secure);
  EXPECT_EQ(failure([&] { run(WebSocketClient::connect(wss.url("/"))); }).class_path,
            "ssl.SSLCertVerificationError");
  WebSocketOptions trusting;
  trusting.tls.extra_ca_pem = {wss.certificate_pem()};
  run(with_websocket(wss.url("/"), trusting, [](WebSocketClient& ws) -> awaitable<void> {
    co_await ws.send_text("over tls");
    EXPECT_EQ((co_await ws.receive())->data, "over tls");
  }));

  std::uint16_t closed_port = 0;
  {
    FakeWebSocketServer gone;
    closed_port = gone.port();
  }
  EXPECT_EQ(failure([&] {
              run(WebSocketClient::connect("ws://127.0.0.1:" + std::to_string(closed_port) + "/"));
            }).class_path,
            "builtins.ConnectionRefusedError");
  EXPECT_THROW(run(WebSocketClient::connect("http://127.0.0.1/")), morv_core::ValueError);
  WebSocketOptions injected;
  injected.headers.add("Authorization", "Bearer k\r\nX-Evil: 1");
  EXPECT_THROW(run(WebSocketClient::connect(server.url("/"), injected)), morv_core::ValueError);
  EXPECT_EQ(server.handshakes().size(), 1u);
}

// A handshake with no answer has no status to report: it fails as the time
// or the connection ran out.
TEST(WebSocketClientTest, AnUnansweredHandshakeTimesOutOrFailsAsClosed) {
  using Fault = FakeWebSocketServer::Fault;
  const std::vector<std::pair<Fault, std::string>> cases = {
      {Fault::kNeverAnswer, "builtins.TimeoutError"},
      {Fault::kCloseBeforeAnswer, "websockets.exceptions.ConnectionClosedError"},
  };
  for (const auto& [fault, class_path] : cases) {
    SCOPED_TRACE(class_path);
    FakeWebSocketServer::Options misbehaving;
    misbehaving.fault = fault;
    FakeWebSocketServer server(misbehaving);
    WebSocketOptions options;
    options.open_timeout = std::chrono::milliseconds(200);
    const auto failed = failure([&] { run(WebSocketClient::connect(server.url("/"), options)); });
    EXPECT_EQ(failed.class_path, class_path);
    EXPECT_FALSE(failed.status_code);
  }
}

// A peer that speaks just enough of the protocol to answer each ping with a
// pong after `delay`, and sends nothing else; a close frame ends it.
class PongingPeer {
 public:
  explicit PongingPeer(std::chrono::milliseconds delay)
      : delay_(delay), listener_([this](auto socket) { return serve(std::move(socket)); }) {}

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(listener_.port()) + "/"; }

 private:
  using Socket = boost::asio::ip::tcp::socket;

  static std::string accept_key(std::string_view key) {
    const std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return morv_core::base64_encode(
        std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  }

  awaitable<void> serve(Socket socket) {
    using boost::asio::buffer;
    using boost::asio::use_awaitable;
    std::string request;
    co_await boost::asio::async_read_until(socket, boost::asio::dynamic_buffer(request), "\r\n\r\n",
                                           use_awaitable);
    const std::string_view name = "Sec-WebSocket-Key: ";
    const std::size_t at = request.find(name) + name.size();
    const std::string reply =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        accept_key(std::string_view(request).substr(at, request.find("\r\n", at) - at)) +
        "\r\n\r\n";
    co_await boost::asio::async_write(socket, buffer(reply), use_awaitable);
    for (;;) {
      unsigned char head[2];
      co_await boost::asio::async_read(socket, buffer(head), use_awaitable);
      std::uint64_t size = head[1] & 0x7f;
      if (size >= 126) {
        unsigned char extended[8];
        const std::size_t width = size == 126 ? 2 : 8;
        co_await boost::asio::async_read(socket, buffer(extended, width), use_awaitable);
        size = 0;
        for (std::size_t i = 0; i < width; ++i) {
          size = (size << 8) | extended[i];
        }
      }
      unsigned char mask[4];
      co_await boost::asio::async_read(socket, buffer(mask), use_awaitable);
      std::string payload(size, '\0');
      co_await boost::asio::async_read(socket, buffer(payload), use_awaitable);
      for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
      }
      const int opcode = head[0] & 0x0f;
      if (opcode == 0x8) {
        co_return;
      }
      if (opcode == 0x9) {
        boost::asio::steady_timer timer(socket.get_executor(), delay_);
        co_await timer.async_wait(use_awaitable);
        std::string pong{'\x8a', static_cast<char>(payload.size())};
        co_await boost::asio::async_write(socket, buffer(pong + payload), use_awaitable);
      }
    }
  }

  std::chrono::milliseconds delay_;
  morv_test::LoopbackListener listener_;
};

constexpr std::chrono::milliseconds kKeepAlive{200};

// Receives for at most `intervals` keep-alive intervals from a peer that
// sends nothing but pongs, then closes; the pongs seen, and the class path of
// what ended the receive ("<no error>" for the close).
std::pair<int, std::string> receive_for(const std::string& url, int intervals) {
  int pongs = 0;
  std::string ended = "<no error>";
  WebSocketOptions options;
  options.keepalive_interval = kKeepAlive;
  options.on_control = [&](ControlFrame kind, std::string_view) {
    pongs += kind == ControlFrame::kPong ? 1 : 0;
  };
  run(with_websocket(url, options, [&](WebSocketClient& ws) -> awaitable<void> {
    bool done = false;
    co_await morv_core::with_task_group([&](morv_core::TaskGroup& group) -> awaitable<void> {
      group.spawn([&]() -> awaitable<void> {
        try {
          EXPECT_FALSE(co_await ws.receive());
        } catch (const RawProviderError& error) {
          ended = error.class_path();
        }
        done = true;
      });
      for (int interval = 0; interval < intervals && !done; ++interval) {
        co_await morv_core::sleep_for(kKeepAlive.count() / 1000.0);
      }
      co_await ws.close();  // a receive still pending then sees the end
    });
  }));
  return {pongs, ended};
}

// A peer that answers its pings is alive, whatever else it sends: pongs at
// once, or late but before the peer counts as silent for twice the interval.
TEST(WebSocketClientTest, KeepAliveKeepsAPeerThatAnswersItsPings) {
  for (const auto delay : {std::chrono::milliseconds(0), kKeepAlive / 4}) {
    SCOPED_TRACE(delay.count());
    PongingPeer peer(delay);
    const auto [pongs, ended] = receive_for(peer.url(), 10);
    EXPECT_EQ(ended, "<no error>");
    EXPECT_GE(pongs, 3);
  }
}

// Pongs that come later than the bound leave the peer silent for twice the
// interval: it is dropped as dead.
TEST(WebSocketClientTest, KeepAliveDropsAPeerWhosePongsComeTooLate) {
  PongingPeer peer(kKeepAlive * 4);
  EXPECT_EQ(receive_for(peer.url(), 30).second, "websockets.exceptions.ConnectionClosedError");
}

// A peer that answers nothing is dropped within the bound, twice the interval
// (the wait below is far longer).
TEST(WebSocketClientTest, KeepAliveFailsAPeerThatStoppedAnswering) {
  FakeWebSocketServer::Options deaf;
  deaf.fault = FakeWebSocketServer::Fault::kDeafAfterHandshake;
  FakeWebSocketServer server(deaf);
  WebSocketOptions options;
  options.keepalive_interval = std::chrono::milliseconds(50);
  const morv_test::Ending ending = morv_test::run_to_end(std::chrono::seconds(5), [&] {
    return with_websocket(server.url("/"), options,
                          [](WebSocketClient& ws) -> awaitable<void> { co_await ws.receive(); });
  });
  EXPECT_TRUE(ending.in_time);
  ASSERT_TRUE(ending.raised);
  EXPECT_EQ(morv_test::raised([&] { std::rethrow_exception(ending.raised); }),
            "websockets.exceptions.ConnectionClosedError");
}

TEST(WebSocketClientTest, TheAddressPolicyAppliesBeforeConnecting) {
  FakeWebSocketServer server;
  WebSocketOptions options;
  options.address_policy = morv_core::UrlPolicy{.allow_loopback = false};
  EXPECT_EQ(morv_test::raised([&] { run(WebSocketClient::connect(server.url("/"), options)); }),
            "builtins.OSError");
  EXPECT_TRUE(server.handshakes().empty());
  options.address_policy = morv_core::UrlPolicy{.allow_loopback = true};
  run(with_websocket(server.url("/"), options, [](WebSocketClient& ws) -> awaitable<void> {
    co_await ws.send_text("allowed");
    EXPECT_EQ((co_await ws.receive())->data, "allowed");
  }));
}

TEST(WebSocketClientTest, AFailingBodyStillClosesTheConnection) {
  FakeWebSocketServer server;
  bool open_inside = false;
  EXPECT_THROW(run(with_websocket(server.url("/"), {},
                                  [&](WebSocketClient& ws) -> awaitable<void> {
                                    open_inside = ws.is_open();
                                    co_await ws.send_text("x");
                                    throw std::runtime_error("tool failed");
                                  })),
               std::runtime_error);
  EXPECT_TRUE(open_inside);
}

}  // namespace
}  // namespace platform::http
