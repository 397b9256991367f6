// The asynchronous operations of `BeastWebSocketSession`. Include only in the
// units that instantiate them explicitly, one or two operations per unit, so
// that no single unit builds several of Beast's composed operations.
#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/http/internal/websocket_session_impl.hpp"

namespace platform::http::internal {

inline auto redirect_to(boost::system::error_code& error) {
  return boost::asio::redirect_error(boost::asio::use_awaitable, error);
}

// The same with the session's own slot in place of the caller's: the
// caller's cancellation does not reach the operation.
inline auto apart_from_cancellation(boost::asio::cancellation_slot own,
                                    boost::system::error_code& error) {
  return boost::asio::bind_cancellation_slot(own, redirect_to(error));
}

template <typename NextLayer>
boost::asio::awaitable<void> BeastWebSocketSession<NextLayer>::handshake(
    boost::beast::websocket::response_type& response, std::string_view host,
    std::string_view target, ErrorCode& error) {
  co_await stream_.async_handshake(response, host, target, redirect_to(error));
}

template <typename NextLayer>
boost::asio::awaitable<void> BeastWebSocketSession<NextLayer>::write(std::string_view data,
                                                                     bool binary,
                                                                     ErrorCode& error) {
  stream_.binary(binary);
  co_await stream_.async_write(boost::asio::buffer(data.data(), data.size()), redirect_to(error));
}

template <typename NextLayer>
boost::asio::awaitable<void> BeastWebSocketSession<NextLayer>::read(
    boost::beast::flat_buffer& buffer, ErrorCode& error) {
  co_await stream_.async_read(buffer, apart_from_cancellation(read_stop_.slot(), error));
}

template <typename NextLayer>
boost::asio::awaitable<void> BeastWebSocketSession<NextLayer>::ping(
    const boost::beast::websocket::ping_data& payload, ErrorCode& error) {
  co_await stream_.async_ping(payload, redirect_to(error));
}

template <typename NextLayer>
boost::asio::awaitable<void> BeastWebSocketSession<NextLayer>::close(
    const boost::beast::websocket::close_reason& reason, ErrorCode& error) {
  co_await stream_.async_close(reason, apart_from_cancellation(close_stop_.slot(), error));
}

// Each operation is built in exactly one unit (websocket_<transport>_*.cpp);
// everywhere else, including the units that build the others, it is only
// referenced.
extern template boost::asio::awaitable<void> BeastWebSocketSession<TcpStream>::handshake(
    boost::beast::websocket::response_type&, std::string_view, std::string_view, ErrorCode&);
extern template boost::asio::awaitable<void> BeastWebSocketSession<TcpStream>::write(
    std::string_view, bool, ErrorCode&);
extern template boost::asio::awaitable<void> BeastWebSocketSession<TcpStream>::read(
    boost::beast::flat_buffer&, ErrorCode&);
extern template boost::asio::awaitable<void> BeastWebSocketSession<TcpStream>::ping(
    const boost::beast::websocket::ping_data&, ErrorCode&);
extern template boost::asio::awaitable<void> BeastWebSocketSession<TcpStream>::close(
    const boost::beast::websocket::close_reason&, ErrorCode&);
extern template boost::asio::awaitable<void> BeastWebSocketSession<TlsStream>::handshake(
    boost::beast::websocket::response_type&, std::string_view, std::string_view, ErrorCode&);
extern template boost::asio::awaitable<void> BeastWebSocketSession<TlsStream>::write(
    std::string_view, bool, ErrorCode&);
extern template boost::asio::awaitable<void> BeastWebSocketSession<TlsStream>::read(
    boost::beast::flat_buffer&, ErrorCode&);
extern template boost::asio::awaitable<void> BeastWebSocketSession<TlsStream>::ping(
    const boost::beast::websocket::ping_data&, ErrorCode&);
extern template boost::asio::awaitable<void> BeastWebSocketSession<TlsStream>::close(
    const boost::beast::websocket::close_reason&, ErrorCode&);

}  // namespace platform::http::internal
