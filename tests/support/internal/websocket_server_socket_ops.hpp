// The asynchronous operations of `BeastServerWebSocket`. Include only in the
// units that instantiate them explicitly.
#pragma once

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "tests/support/internal/websocket_server_socket_impl.hpp"

namespace morv_test::internal {

// Reads from `stream_` directly, below the WebSocket layer, so the caller can look at the request
// and then choose between `accept` and `refuse`.
template <typename Stream>
boost::asio::awaitable<void> BeastServerWebSocket<Stream>::read_request(HandshakeRequest& request) {
  co_await boost::beast::http::async_read(stream_, handshake_buffer_, request,
                                          boost::asio::use_awaitable);
}

// Writes an ordinary HTTP response below the WebSocket layer, which therefore never starts a
// session. It does not close the socket; that is left to the caller.
template <typename Stream>
boost::asio::awaitable<void> BeastServerWebSocket<Stream>::refuse(HandshakeRefusal& refusal) {
  co_await boost::beast::http::async_write(stream_, refusal, boost::asio::use_awaitable);
}

// Passes on the request already parsed by `read_request`. The overload without a request would
// wait for another one on the wire, and the client, which is waiting for its answer, would not
// send it.
template <typename Stream>
boost::asio::awaitable<void> BeastServerWebSocket<Stream>::accept(const HandshakeRequest& request) {
  co_await websocket_.async_accept(request, boost::asio::use_awaitable);
}

// Appends one whole message to `buffer`, joining its fragments, so a caller that reuses the buffer
// must consume the old message first. Beast also handles control frames in here, answering pings
// as they arrive. When the client closes, `error` is set to `websocket::error::closed` and
// `reason()` then holds its close reason.
template <typename Stream>
boost::asio::awaitable<void> BeastServerWebSocket<Stream>::read(boost::beast::flat_buffer& buffer,
                                                                ErrorCode& error) {
  co_await websocket_.async_read(buffer,
                                 boost::asio::redirect_error(boost::asio::use_awaitable, error));
}

template <typename Stream>
boost::asio::awaitable<void> BeastServerWebSocket<Stream>::write(std::string_view data,
                                                                 bool binary) {
  // The text or binary mode stays set on the stream, so it is set again for each message.
  websocket_.binary(binary);
  // Sends `data` as one complete message. The view is not copied here, so its bytes must stay
  // valid until the await finishes.
  co_await websocket_.async_write(boost::asio::buffer(data.data(), data.size()),
                                  boost::asio::use_awaitable);
}

// Finishes once the ping is sent, without waiting for the pong, which is only taken in while a
// read is running.
template <typename Stream>
boost::asio::awaitable<void> BeastServerWebSocket<Stream>::ping(
    const boost::beast::websocket::ping_data& payload) {
  co_await websocket_.async_ping(payload, boost::asio::use_awaitable);
}

// Sends the close frame and then waits for the client's own, discarding messages that arrive
// before it. A client that never answers can therefore hold this up; `close_socket` does not wait.
template <typename Stream>
boost::asio::awaitable<void> BeastServerWebSocket<Stream>::close(
    const boost::beast::websocket::close_reason& reason, ErrorCode& error) {
  co_await websocket_.async_close(reason,
                                  boost::asio::redirect_error(boost::asio::use_awaitable, error));
}

// Writes all the bytes, with no frame header: "abc" goes out as 3 bytes, where `write` would send
// 5, a 2-byte header and the text. Over TLS they are still encrypted, because `stream_` is the TLS
// stream.
template <typename Stream>
boost::asio::awaitable<void> BeastServerWebSocket<Stream>::write_raw(std::string_view bytes) {
  co_await boost::asio::async_write(stream_, boost::asio::buffer(bytes.data(), bytes.size()),
                                    boost::asio::use_awaitable);
}

// Does a single read and returns its count, which may be less than the size of `into`: a 1024-byte
// buffer may come back with 16. Bytes taken here never reach the WebSocket layer, so a later
// `read` would start after them. End of stream is thrown as an error.
template <typename Stream>
boost::asio::awaitable<std::size_t> BeastServerWebSocket<Stream>::read_some_raw(
    boost::asio::mutable_buffer into) {
  co_return co_await stream_.async_read_some(into, boost::asio::use_awaitable);
}

// Each operation is built in exactly one unit; everywhere else it is only
// referenced.
extern template boost::asio::awaitable<void> BeastServerWebSocket<PlainServerStream>::read_request(
    HandshakeRequest&);
extern template boost::asio::awaitable<void> BeastServerWebSocket<PlainServerStream>::refuse(
    HandshakeRefusal&);
// For plain TCP, `accept`, `read`, `write` and `ping` are built in
// websocket_server_plain_transfer.cpp, the others in websocket_server_plain.cpp.
extern template boost::asio::awaitable<void> BeastServerWebSocket<PlainServerStream>::accept(
    const HandshakeRequest&);
extern template boost::asio::awaitable<void> BeastServerWebSocket<PlainServerStream>::read(
    boost::beast::flat_buffer&, ErrorCode&);
extern template boost::asio::awaitable<void> BeastServerWebSocket<PlainServerStream>::write(
    std::string_view, bool);
extern template boost::asio::awaitable<void> BeastServerWebSocket<PlainServerStream>::ping(
    const boost::beast::websocket::ping_data&);
extern template boost::asio::awaitable<void> BeastServerWebSocket<PlainServerStream>::close(
    const boost::beast::websocket::close_reason&, ErrorCode&);
extern template boost::asio::awaitable<void> BeastServerWebSocket<PlainServerStream>::write_raw(
    std::string_view);
extern template boost::asio::awaitable<std::size_t>
    BeastServerWebSocket<PlainServerStream>::read_some_raw(boost::asio::mutable_buffer);
// The TLS builds are spread wider: `accept`, `close` and `read` have a unit each, `write` and
// `ping` share one, and the rest are in websocket_server_tls.cpp. A new operation needs both a
// declaration here and one explicit instantiation per transport.
extern template boost::asio::awaitable<void> BeastServerWebSocket<TlsServerStream>::read_request(
    HandshakeRequest&);
extern template boost::asio::awaitable<void> BeastServerWebSocket<TlsServerStream>::refuse(
    HandshakeRefusal&);
extern template boost::asio::awaitable<void> BeastServerWebSocket<TlsServerStream>::accept(
    const HandshakeRequest&);
extern template boost::asio::awaitable<void> BeastServerWebSocket<TlsServerStream>::read(
    boost::beast::flat_buffer&, ErrorCode&);
extern template boost::asio::awaitable<void> BeastServerWebSocket<TlsServerStream>::write(
    std::string_view, bool);
extern template boost::asio::awaitable<void> BeastServerWebSocket<TlsServerStream>::ping(
    const boost::beast::websocket::ping_data&);
extern template boost::asio::awaitable<void> BeastServerWebSocket<TlsServerStream>::close(
    const boost::beast::websocket::close_reason&, ErrorCode&);
extern template boost::asio::awaitable<void> BeastServerWebSocket<TlsServerStream>::write_raw(
    std::string_view);
extern template boost::asio::awaitable<std::size_t>
    BeastServerWebSocket<TlsServerStream>::read_some_raw(boost::asio::mutable_buffer);

}  // namespace morv_test::internal
