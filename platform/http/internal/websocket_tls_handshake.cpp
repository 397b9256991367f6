/*
 * Instantiates the TLS session's opening handshake, which other units reference through the
 * `extern template` declaration.
 */
#include "platform/http/internal/websocket_session_ops.hpp"

namespace platform::http::internal {

template boost::asio::awaitable<void> BeastWebSocketSession<TlsStream>::handshake(
    boost::beast::websocket::response_type&, std::string_view, std::string_view, ErrorCode&);

}  // namespace platform::http::internal
