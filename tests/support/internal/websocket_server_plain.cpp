/*
 * Builds the handshake read, the refusal, the raw transfers and the close for plain TCP, and the
 * factory that returns such a connection as a `ServerWebSocket`. Units that see only the `extern
 * template` declarations link to these definitions.
 */
#include "tests/support/internal/websocket_server_socket_ops.hpp"

namespace morv_test::internal {

template boost::asio::awaitable<void> BeastServerWebSocket<PlainServerStream>::read_request(
    HandshakeRequest&);

template boost::asio::awaitable<void> BeastServerWebSocket<PlainServerStream>::refuse(
    HandshakeRefusal&);

template boost::asio::awaitable<void> BeastServerWebSocket<PlainServerStream>::write_raw(
    std::string_view);

template boost::asio::awaitable<std::size_t> BeastServerWebSocket<PlainServerStream>::read_some_raw(
    boost::asio::mutable_buffer);

template boost::asio::awaitable<void> BeastServerWebSocket<PlainServerStream>::close(
    const boost::beast::websocket::close_reason&, ErrorCode&);

// Only wraps the socket; no bytes move until an operation is awaited.
std::unique_ptr<ServerWebSocket> make_plain_server_websocket(boost::asio::ip::tcp::socket socket) {
  return std::make_unique<BeastServerWebSocket<PlainServerStream>>(std::move(socket));
}

}  // namespace morv_test::internal
