// One accepted connection of `FakeWebSocketServer`, plain or TLS.
//
// The server's script is written once against this interface, while Beast's
// WebSocket operations, which are heavy to compile, are built per transport
// in units of their own (see websocket_server_socket_impl.hpp). Operations
// without an `error` argument throw `boost::system::system_error`.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstddef>
#include <memory>
#include <string_view>

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace morv_test::internal {

using HandshakeRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HandshakeRefusal = boost::beast::http::response<boost::beast::http::string_body>;

class ServerWebSocket {
 public:
  using ErrorCode = boost::system::error_code;

  virtual ~ServerWebSocket() = default;

  // Reads the client's opening handshake as a plain HTTP request.
  virtual boost::asio::awaitable<void> read_request(HandshakeRequest& request) = 0;
  // Answers the opening handshake with an HTTP response instead of upgrading.
  virtual boost::asio::awaitable<void> refuse(HandshakeRefusal& refusal) = 0;
  // Completes the opening handshake that `read_request` read.
  virtual boost::asio::awaitable<void> accept(const HandshakeRequest& request) = 0;
  virtual boost::asio::awaitable<void> read(boost::beast::flat_buffer& buffer,
                                            ErrorCode& error) = 0;
  virtual boost::asio::awaitable<void> write(std::string_view data, bool binary) = 0;
  virtual boost::asio::awaitable<void> ping(const boost::beast::websocket::ping_data& payload) = 0;
  virtual boost::asio::awaitable<void> close(const boost::beast::websocket::close_reason& reason,
                                             ErrorCode& error) = 0;
  // Whether the last message read was binary.
  virtual bool got_binary() const = 0;
  // The close reason the client sent, once it has.
  virtual boost::beast::websocket::close_reason reason() const = 0;
  // Closes the socket without a closing handshake.
  virtual void close_socket() noexcept = 0;
  // Below the WebSocket framing, for faults no well-behaved peer commits:
  // bytes written as they are, some bytes read as they come (at least one),
  // and the TCP connection shut down both ways.
  virtual boost::asio::awaitable<void> write_raw(std::string_view bytes) = 0;
  virtual boost::asio::awaitable<std::size_t> read_some_raw(boost::asio::mutable_buffer into) = 0;
  virtual void shut_down() noexcept = 0;
};

std::unique_ptr<ServerWebSocket> make_plain_server_websocket(boost::asio::ip::tcp::socket socket);
// Runs the server side of the TLS handshake first; `tls` must outlive the result.
boost::asio::awaitable<std::unique_ptr<ServerWebSocket>> make_tls_server_websocket(
    boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls);

}  // namespace morv_test::internal
