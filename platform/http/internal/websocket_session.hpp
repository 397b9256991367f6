// The WebSocket stream behind a `WebSocketClient`, plain or TLS.
//
// `WebSocketClient` works through this interface so that Beast's WebSocket
// stream, which is heavy to compile, is built once per transport in units of
// its own (see websocket_session_impl.hpp) rather than twice in every unit
// that drives a connection. Each operation reports
// its failure in `error`; naming failures is the client's job.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/http/internal/connect.hpp"
#include "platform/http/websocket_client.hpp"

namespace platform::http::internal {

class WebSocketSession {
 public:
  using ErrorCode = boost::system::error_code;

  virtual ~WebSocketSession() = default;

  // Sets the timeouts, handshake headers, message limit and control callback.
  // Keep-alive pings are left to the client where `quiet_for` can tell.
  virtual void configure(const WebSocketOptions& options) = 0;
  virtual boost::asio::awaitable<void> handshake(boost::beast::websocket::response_type& response,
                                                 std::string_view host, std::string_view target,
                                                 ErrorCode& error) = 0;
  virtual boost::asio::awaitable<void> write(std::string_view data, bool binary,
                                             ErrorCode& error) = 0;
  // Apart from the caller's cancellation, which would fail Beast's stream
  // with no close frame sent: a read ends with a message, the peer's close,
  // the socket's end (`abort`) or `end_stalled`.
  virtual boost::asio::awaitable<void> read(boost::beast::flat_buffer& buffer,
                                            ErrorCode& error) = 0;
  virtual boost::asio::awaitable<void> ping(const boost::beast::websocket::ping_data& payload,
                                            ErrorCode& error) = 0;
  // Apart from the caller's cancellation too: the client bounds it in time.
  virtual boost::asio::awaitable<void> close(const boost::beast::websocket::close_reason& reason,
                                             ErrorCode& error) = 0;
  // Whether the last message read was binary.
  virtual bool got_binary() const = 0;
  virtual bool is_open() const = 0;
  // How long ago the peer's last bytes arrived, where the transport keeps
  // that count itself (at no cost per read); none where it does not.
  virtual std::optional<std::chrono::milliseconds> quiet_for() = 0;
  // When a read last saw a pong from the peer; the epoch before any.
  virtual std::chrono::steady_clock::time_point last_pong() const = 0;
  // The close reason the peer sent, once it has.
  virtual boost::beast::websocket::close_reason reason() const = 0;
  // Closes the socket without a closing handshake. The session is no longer
  // open from then on.
  virtual void abort() noexcept = 0;
  // Ends the pending read and close where they wait inside the stream rather
  // than on the socket, which `abort` alone does not wake: Beast's close holds
  // the stream's sending side while it waits for the read to end, and a read
  // that must fail the connection meanwhile (a byte that is not UTF-8, say)
  // waits for that sending side in turn. Each completes with
  // `operation_aborted` before this returns, so call it after `abort`, from a
  // handler that holds the session. The stream takes no operation after it.
  virtual void end_stalled() noexcept = 0;
};

std::unique_ptr<WebSocketSession> make_plain_session(std::unique_ptr<TcpStream> stream);
// `tls` must outlive the session.
std::unique_ptr<WebSocketSession> make_tls_session(std::unique_ptr<TlsStream> stream);

}  // namespace platform::http::internal
