/*
 * Builds the WebSocket upgrade over TLS for other units to link to.
 */
#include "tests/support/internal/websocket_server_socket_ops.hpp"

namespace morv_test::internal {

template boost::asio::awaitable<void> BeastServerWebSocket<TlsServerStream>::accept(
    const HandshakeRequest&);

}  // namespace morv_test::internal
