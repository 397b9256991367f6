/*
 * Builds the closing handshake over TLS, which the ops header only declares elsewhere.
 */
#include "tests/support/internal/websocket_server_socket_ops.hpp"

namespace morv_test::internal {

template boost::asio::awaitable<void> BeastServerWebSocket<TlsServerStream>::close(
    const boost::beast::websocket::close_reason&, ErrorCode&);

}  // namespace morv_test::internal
