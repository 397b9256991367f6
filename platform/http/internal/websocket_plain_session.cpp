#include "platform/http/internal/websocket_session_impl.hpp"

namespace platform::http::internal {

template class BeastWebSocketSession<TcpStream>;

std::unique_ptr<WebSocketSession> make_plain_session(std::unique_ptr<TcpStream> stream) {
  // The WebSocket stream keeps its own timeouts from here on.
  stream->expires_never();
  return std::make_unique<BeastWebSocketSession<TcpStream>>(std::move(*stream));
}

}  // namespace platform::http::internal
