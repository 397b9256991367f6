/*
 * Instantiates the TLS session's read, the operation that `end_stalled` can stop.
 */
#include "platform/http/internal/websocket_session_ops.hpp"

namespace platform::http::internal {

template boost::asio::awaitable<void> BeastWebSocketSession<TlsStream>::read(
    boost::beast::flat_buffer&, ErrorCode&);

}  // namespace platform::http::internal
