// An asynchronous WebSocket client (ws:// and wss://).
//
//   WebSocketOptions options;
//   options.headers.add("Authorization", "Bearer " + key.reveal());
//   options.max_message_size = 16 * 1024 * 1024;
//   co_await with_websocket(url, options, [&](WebSocketClient& ws) -> awaitable<void> {
//     co_await ws.send_text(R"({"type":"session.update"})");
//     while (auto message = co_await ws.receive()) { /* message->binary, message->data */ }
//   });
//
// `connect` performs the opening handshake with the extra headers given and
// raises when it is refused or fails; `with_websocket` is the scoped form that
// closes the connection on every path (with the closing handshake after the
// body returns or is cancelled, abruptly when it fails). Every closing
// handshake, however it started, ends within `close_timeout`, whatever the
// peer does: a peer that has not answered by then is dropped. `receive` yields each message in
// arrival order, a text message with `binary` false, and no value once the
// peer has closed the connection (`raise_unless_closed_normally` then tells
// a normal close from a failure); cancelling a pending `receive`
// closes the connection with the closing handshake, and the receive raises
// the cancellation once its read has ended. `receive_view` is `receive`
// without the copy: the message stays in the connection's one read buffer,
// valid until the next receive; storage beyond `kMaxKeptWebSocketCapacity`
// is let go of once no message refers to it. A message larger than
// `max_message_size` fails the connection (close code 1009) and raises. One
// coroutine may send while another receives; sends from several coroutines
// are queued so that each message goes on the wire whole. Pings from the peer are answered while
// a receive is pending; `ping` sends one, and `on_control` observes pings and
// pongs.
//
// Failures raise `platform::RawProviderError` with the class paths of the
// websocket library that realtime provider clients use (transport_error.hpp):
// a handshake answered with another status "websockets.exceptions.InvalidStatus"
// (with status, headers and body), another handshake failure
// "websockets.exceptions.InvalidHandshake", a connection that fails or closes
// abnormally (also before the handshake was answered)
// "websockets.exceptions.ConnectionClosedError", a send after a normal close
// "websockets.exceptions.ConnectionClosedOK". Reaching the peer fails with
// "builtins.ConnectionRefusedError", "socket.gaierror" (name resolution),
// "builtins.TimeoutError" (also an opening handshake out of time),
// "builtins.OSError" (also an address `address_policy` refuses), or
// "ssl.SSLCertVerificationError" / "ssl.SSLError" for TLS.
// A malformed URL or handshake header raises `morv_core::ValueError` before
// any I/O. `with_bearer_websocket` is `with_websocket` for a realtime service
// that takes a bearer token in the handshake, its body given the socket in
// the service's connection type.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/secret_string.hpp"
#include "morv_core/url_validation.hpp"
#include "platform/http/headers.hpp"
#include "platform/http/tls_options.hpp"
#include "platform/kept_capacity.hpp"

namespace platform::http {

enum class ControlFrame { kPing, kPong };

struct WebSocketOptions {
  // Extra headers of the opening handshake.
  Headers headers;
  // Largest incoming message; none means no limit.
  std::optional<std::size_t> max_message_size = 1 << 20;
  // Bounds connecting and the opening handshake.
  std::optional<std::chrono::milliseconds> open_timeout = std::chrono::seconds(10);
  // Bounds the wait for the peer's answer to a close frame: one that does
  // not answer holds the end of a conversation no longer than this.
  std::chrono::milliseconds close_timeout = std::chrono::seconds(1);
  // A peer heard from neither in its messages nor in a pong for this long is
  // pinged; one silent for twice this long is dropped as dead and the
  // connection fails. A peer that answers its pings stays, whatever else it
  // sends. None turns keep-alive pings off.
  std::optional<std::chrono::milliseconds> keepalive_interval = std::chrono::seconds(20);
  TlsOptions tls;
  std::function<void(ControlFrame kind, std::string_view payload)> on_control;
  // When set, every address the host resolves to must pass it (as for
  // `ClientOptions::address_policy`).
  std::optional<morv_core::UrlPolicy> address_policy;
};

struct WebSocketMessage {
  bool binary = false;
  std::string data;

  friend bool operator==(const WebSocketMessage&, const WebSocketMessage&) = default;
};

// Read storage kept between messages, as every reader keeps its own
// (platform/kept_capacity.hpp).
inline constexpr std::size_t kMaxKeptWebSocketCapacity = kMaxKeptCapacity;

// Bytes readable past the end of a `WebSocketMessageView`, for parsers that
// read beyond their text (simdjson's padding).
inline constexpr std::size_t kWebSocketMessagePadding = 64;

// A message where the connection read it: valid until the next receive on
// the same client, and followed by `kWebSocketMessagePadding` zeroed bytes.
struct WebSocketMessageView {
  bool binary = false;
  std::string_view data;
};

struct CloseStatus {
  std::uint16_t code = 0;
  std::string reason;
};

class WebSocketClient {
 public:
  static boost::asio::awaitable<WebSocketClient> connect(std::string url,
                                                         WebSocketOptions options = {});

  WebSocketClient(WebSocketClient&&) noexcept;
  WebSocketClient& operator=(WebSocketClient&&) noexcept;
  // Closes the socket abruptly when still open; never blocks.
  ~WebSocketClient();

  boost::asio::awaitable<void> send_text(std::string text);
  boost::asio::awaitable<void> send_binary(std::string bytes);
  boost::asio::awaitable<std::optional<WebSocketMessage>> receive();
  boost::asio::awaitable<std::optional<WebSocketMessageView>> receive_view();
  // Payload of at most 125 bytes.
  boost::asio::awaitable<void> ping(std::string payload = {});
  // The closing handshake; does nothing when the connection is already closed.
  boost::asio::awaitable<void> close(std::uint16_t code = 1000, std::string reason = {});
  // Closes the socket without a closing handshake.
  void abort() noexcept;

  bool is_open() const noexcept;
  // The close code and reason the peer sent, once it has.
  std::optional<CloseStatus> close_status() const;
  // Headers of the server's handshake response.
  const Headers& response_headers() const noexcept;
  // The storage the connection keeps for reading: at most
  // `kMaxKeptWebSocketCapacity` after a `receive`, and once the next receive
  // has begun after a `receive_view`.
  std::size_t kept_read_capacity() const noexcept;

 private:
  struct Impl;
  explicit WebSocketClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// After `receive` gave no value: returns when the peer closed normally (1000,
// 1001, or a close frame without a code) and raises otherwise, as the
// websocket library does for a peer that hangs up with another code (1009
// when it refused a message too large for it, 1011 when it failed).
void raise_unless_closed_normally(const WebSocketClient& socket);

namespace websocket_detail {

// After a cancellation the coroutine's operations would raise at once; the
// closing handshake still runs (bounded by `close_timeout`), and the
// cancellation then goes on. A failure drops the connection at once.
boost::asio::awaitable<void> close_after(WebSocketClient& client,
                                         const std::exception_ptr& failure);

}  // namespace websocket_detail

// Connects, runs `body(client)` and closes the connection on every path.
template <typename Body>
auto with_websocket(std::string url, WebSocketOptions options, Body body)
    -> decltype(body(std::declval<WebSocketClient&>())) {
  auto client = co_await WebSocketClient::connect(std::move(url), std::move(options));
  using Result = typename decltype(body(client))::value_type;
  std::exception_ptr failure;
  if constexpr (std::is_void_v<Result>) {
    try {
      co_await body(client);
    } catch (...) {
      failure = std::current_exception();
    }
    co_await websocket_detail::close_after(client, failure);
  } else {
    std::optional<Result> result;
    try {
      result.emplace(co_await body(client));
    } catch (...) {
      failure = std::current_exception();
    }
    co_await websocket_detail::close_after(client, failure);
    co_return std::move(*result);
  }
}

// The token goes only into the opening handshake's Authorization header.
template <typename Connection>
boost::asio::awaitable<void> with_bearer_websocket(
    std::string url, const morv_core::SecretString& token, TlsOptions tls,
    std::size_t max_message_size, std::function<boost::asio::awaitable<void>(Connection&)> body) {
  WebSocketOptions options;
  options.headers.add("Authorization", "Bearer " + token.reveal());
  options.max_message_size = max_message_size;
  options.tls = std::move(tls);
  auto run_body = [&](WebSocketClient& socket) -> boost::asio::awaitable<void> {
    Connection connection(socket);
    co_await body(connection);
  };
  co_await with_websocket(std::move(url), std::move(options), run_body);
}

}  // namespace platform::http
