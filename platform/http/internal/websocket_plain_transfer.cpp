/*
 * Instantiates the operations that carry traffic on an open plain TCP WebSocket: read, write and
 * ping, which the operations header declares `extern` for every unit that includes it.
 */
#include "platform/http/internal/websocket_session_ops.hpp"

namespace platform::http::internal {

template boost::asio::awaitable<void> BeastWebSocketSession<TcpStream>::read(
    boost::beast::flat_buffer&, ErrorCode&);

template boost::asio::awaitable<void> BeastWebSocketSession<TcpStream>::write(std::string_view,
                                                                              bool, ErrorCode&);

template boost::asio::awaitable<void> BeastWebSocketSession<TcpStream>::ping(
    const boost::beast::websocket::ping_data&, ErrorCode&);

}  // namespace platform::http::internal
