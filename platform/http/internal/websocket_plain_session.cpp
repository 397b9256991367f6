/*
 * Builds the plain TCP session from a connected stream and instantiates its handshake and close,
 * the operations that begin and end a WebSocket.
 */
#include "platform/http/internal/websocket_session_ops.hpp"

namespace platform::http::internal {

template boost::asio::awaitable<void> BeastWebSocketSession<TcpStream>::handshake(
    boost::beast::websocket::response_type&, std::string_view, std::string_view, ErrorCode&);

template boost::asio::awaitable<void> BeastWebSocketSession<TcpStream>::close(
    const boost::beast::websocket::close_reason&, ErrorCode&);

std::unique_ptr<WebSocketSession> make_plain_session(std::unique_ptr<TcpStream> stream) {
  // The WebSocket stream keeps its own timeouts from here on.
  stream->expires_never();
  // The session takes over the stream's contents; the emptied `TcpStream` object is destroyed on
  // return.
  return std::make_unique<BeastWebSocketSession<TcpStream>>(std::move(*stream));
}

}  // namespace platform::http::internal
