#include "platform/http/internal/websocket_session_ops.hpp"

namespace platform::http::internal {

template boost::asio::awaitable<void> BeastWebSocketSession<TlsStream>::close(
    const boost::beast::websocket::close_reason&, ErrorCode&);

std::unique_ptr<WebSocketSession> make_tls_session(std::unique_ptr<TlsStream> stream) {
  // The WebSocket stream keeps its own timeouts from here on.
  boost::beast::get_lowest_layer(*stream).expires_never();
  return std::make_unique<BeastWebSocketSession<TlsStream>>(std::move(*stream));
}

}  // namespace platform::http::internal
