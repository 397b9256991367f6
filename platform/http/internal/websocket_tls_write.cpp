/*
 * Instantiates the TLS session's write and ping, the sending operations that stay open to the
 * caller's cancellation, unlike read and close.
 */
#include "platform/http/internal/websocket_session_ops.hpp"

namespace platform::http::internal {

template boost::asio::awaitable<void> BeastWebSocketSession<TlsStream>::write(std::string_view,
                                                                              bool, ErrorCode&);
template boost::asio::awaitable<void> BeastWebSocketSession<TlsStream>::ping(
    const boost::beast::websocket::ping_data&, ErrorCode&);

}  // namespace platform::http::internal
