/*
 * Builds the sending of messages and pings over TLS; units that include the ops header without
 * instantiating them link to these two.
 */
#include "tests/support/internal/websocket_server_socket_ops.hpp"

namespace morv_test::internal {

template boost::asio::awaitable<void> BeastServerWebSocket<TlsServerStream>::write(std::string_view,
                                                                                   bool);

template boost::asio::awaitable<void> BeastServerWebSocket<TlsServerStream>::ping(
    const boost::beast::websocket::ping_data&);

}  // namespace morv_test::internal
