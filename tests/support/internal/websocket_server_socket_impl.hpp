// The `ServerWebSocket` over one transport. As in the library's own WebSocket
// session, each asynchronous operation is defined in
// websocket_server_socket_ops.hpp and built in exactly one unit per transport
// (websocket_server_<transport>*.cpp); this header holds only what is cheap.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "tests/support/internal/websocket_server_socket.hpp"

namespace morv_test::internal {

using PlainServerStream = boost::beast::tcp_stream;
using TlsServerStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

template <typename Stream>
class BeastServerWebSocket final : public ServerWebSocket {
 public:
  template <typename... Args>
  explicit BeastServerWebSocket(Args&&... args) : stream_(std::forward<Args>(args)...) {
    websocket_.read_message_max(0);
  }

  Stream& stream() { return stream_; }

  boost::asio::awaitable<void> read_request(HandshakeRequest& request) override;
  boost::asio::awaitable<void> refuse(HandshakeRefusal& refusal) override;
  boost::asio::awaitable<void> accept(const HandshakeRequest& request) override;
  boost::asio::awaitable<void> read(boost::beast::flat_buffer& buffer, ErrorCode& error) override;
  boost::asio::awaitable<void> write(std::string_view data, bool binary) override;
  boost::asio::awaitable<void> ping(const boost::beast::websocket::ping_data& payload) override;
  boost::asio::awaitable<void> close(const boost::beast::websocket::close_reason& reason,
                                     ErrorCode& error) override;

  bool got_binary() const override { return websocket_.got_binary(); }
  boost::beast::websocket::close_reason reason() const override { return websocket_.reason(); }
  void close_socket() noexcept override {
    ErrorCode ignored;
    boost::beast::get_lowest_layer(stream_).socket().close(ignored);
  }
  boost::asio::awaitable<void> write_raw(std::string_view bytes) override;
  boost::asio::awaitable<std::size_t> read_some_raw(boost::asio::mutable_buffer into) override;
  void shut_down() noexcept override {
    ErrorCode ignored;
    boost::beast::get_lowest_layer(stream_).socket().shutdown(
        boost::asio::ip::tcp::socket::shutdown_both, ignored);
  }

 private:
  Stream stream_;
  // The opening handshake is read from `stream_` as HTTP before the
  // WebSocket layer takes over, hence a layer that borrows the stream.
  boost::beast::websocket::stream<Stream&> websocket_{stream_};
  boost::beast::flat_buffer handshake_buffer_;
};

}  // namespace morv_test::internal
