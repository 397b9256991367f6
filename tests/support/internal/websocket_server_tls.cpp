/*
 * Builds the handshake read, the refusal and the raw transfers over TLS, and the factory that
 * returns a connection only after its TLS handshake has succeeded.
 */
#include "tests/support/internal/websocket_server_socket_ops.hpp"

namespace morv_test::internal {

template boost::asio::awaitable<void> BeastServerWebSocket<TlsServerStream>::read_request(
    HandshakeRequest&);

template boost::asio::awaitable<void> BeastServerWebSocket<TlsServerStream>::refuse(
    HandshakeRefusal&);

template boost::asio::awaitable<void> BeastServerWebSocket<TlsServerStream>::write_raw(
    std::string_view);

template boost::asio::awaitable<std::size_t> BeastServerWebSocket<TlsServerStream>::read_some_raw(
    boost::asio::mutable_buffer);

boost::asio::awaitable<std::unique_ptr<ServerWebSocket>> make_tls_server_websocket(
    boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls) {
  // Created on the heap before the handshake because the WebSocket layer refers to the stream
  // beside it, so the object must stay in place.
  auto websocket = std::make_unique<BeastServerWebSocket<TlsServerStream>>(
      boost::beast::tcp_stream(std::move(socket)), tls);
  // A failed handshake throws, and unwinding destroys the object and closes its socket.
  co_await websocket->stream().async_handshake(boost::asio::ssl::stream_base::server,
                                               boost::asio::use_awaitable);
  co_return websocket;
}

}  // namespace morv_test::internal
