#include <boost/beast/websocket/ssl.hpp>

#include "platform/http/internal/websocket_session_impl.hpp"

namespace platform::http::internal {

template class BeastWebSocketSession<TlsStream>;

std::unique_ptr<WebSocketSession> make_tls_session(std::unique_ptr<TlsStream> stream) {
  // The WebSocket stream keeps its own timeouts from here on.
  boost::beast::get_lowest_layer(*stream).expires_never();
  return std::make_unique<BeastWebSocketSession<TlsStream>>(std::move(*stream));
}

}  // namespace platform::http::internal
