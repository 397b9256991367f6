/*
 * Builds the rest of the plain TCP operations: completing the upgrade, reading and writing
 * messages, and pinging. Dropping one leaves its `extern template` declaration without a
 * definition at link time.
 */
#include "tests/support/internal/websocket_server_socket_ops.hpp"

namespace morv_test::internal {

template boost::asio::awaitable<void> BeastServerWebSocket<PlainServerStream>::accept(
    const HandshakeRequest&);

template boost::asio::awaitable<void> BeastServerWebSocket<PlainServerStream>::read(
    boost::beast::flat_buffer&, ErrorCode&);

template boost::asio::awaitable<void> BeastServerWebSocket<PlainServerStream>::write(
    std::string_view, bool);

template boost::asio::awaitable<void> BeastServerWebSocket<PlainServerStream>::ping(
    const boost::beast::websocket::ping_data&);

}  // namespace morv_test::internal
