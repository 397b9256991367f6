// A scripted WebSocket server on 127.0.0.1 for tests.
//
//   morv_test::FakeWebSocketServer server;              // echoes every message
//   server.greet({WsAction::text(R"({"type":"session.created"})")});
//   server.on_message([](const WsMessage& in) { return std::vector{WsAction::close(4000, "bye")};
//   });
//   ... connect a client to server.url("/v1/realtime?model=m") ...
//   EXPECT_EQ(server.handshakes()[0].headers.get("Authorization"), "Bearer k");
//
// It runs on its own thread with its own io_context. Each connection gets the
// greeting actions, then every received message is recorded and answered by
// the handler's actions (by default: echoed back as it came). It records each
// opening handshake (target and headers) and the close code each client sent.
// `Options::reject_status` answers every handshake with that HTTP status
// instead; `Options::fault` makes the server misbehave in one of the ways a
// client must survive; `Options::tls` serves wss:// with a certificate made at
// start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/headers.hpp"

namespace morv_test {

struct WsMessage {
  bool binary = false;
  std::string data;

  friend bool operator==(const WsMessage&, const WsMessage&) = default;
};

struct WsAction {
  enum class Kind { kSend, kClose, kPing, kHang };
  Kind kind = Kind::kSend;
  WsMessage message;
  std::uint16_t close_code = 1000;
  std::string close_reason;

  static WsAction text(std::string data);
  static WsAction binary(std::string data);
  static WsAction close(std::uint16_t code = 1000, std::string reason = {});
  static WsAction ping(std::string payload = {});
  // Stops reading for good: the connection stays open, and neither pings nor
  // the closing handshake are answered.
  static WsAction hang();
};

struct WsHandshake {
  std::string target;
  platform::http::Headers headers;
};

class FakeWebSocketServer {
 public:
  enum class Fault {
    kNone,
    kNeverAnswer,         // reads the opening handshake, never answers it
    kCloseBeforeAnswer,   // reads the opening handshake, closes the connection
    kDeafAfterHandshake,  // accepts, then reads nothing (so never answers a ping)
    // Accepts and starts a long text message; once the client's close frame
    // begins to arrive (never answered), puts a byte that is not UTF-8 into
    // that message and shuts the connection down.
    kFailMidMessage,
  };
  struct Options {
    bool tls = false;
    std::optional<int> reject_status;
    std::string reject_body;
    Fault fault = Fault::kNone;
  };
  using Handler = std::function<std::vector<WsAction>(const WsMessage&)>;

  FakeWebSocketServer();
  explicit FakeWebSocketServer(Options options);
  ~FakeWebSocketServer();
  FakeWebSocketServer(const FakeWebSocketServer&) = delete;
  FakeWebSocketServer& operator=(const FakeWebSocketServer&) = delete;

  void greet(std::vector<WsAction> actions);
  void on_message(Handler handler);

  std::uint16_t port() const;
  // "ws://127.0.0.1:<port><path>" (wss for TLS).
  std::string url(const std::string& path = "/") const;
  const std::string& certificate_pem() const;

  std::vector<WsHandshake> handshakes() const;
  std::vector<WsMessage> received() const;
  // Close codes that clients sent, in order.
  std::vector<std::uint16_t> close_codes() const;
  // Blocks until `count` close codes have arrived (a client's close may still
  // be in flight when the client returns), then returns them. Gives up after
  // a generous bound so that a broken test fails instead of hanging.
  std::vector<std::uint16_t> wait_for_close_codes(std::size_t count) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace morv_test
