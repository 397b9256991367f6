/*
 * Builds message reading over TLS, kept apart from the other operations.
 */
#include "tests/support/internal/websocket_server_socket_ops.hpp"

namespace morv_test::internal {

template boost::asio::awaitable<void> BeastServerWebSocket<TlsServerStream>::read(
    boost::beast::flat_buffer&, ErrorCode&);

}  // namespace morv_test::internal
