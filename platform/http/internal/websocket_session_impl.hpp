// The `WebSocketSession` over one Beast WebSocket stream type.
//
// Beast's asynchronous WebSocket operations are by far the most expensive
// code of the library to compile, so each one is defined in
// websocket_session_ops.hpp and explicitly instantiated per transport in a
// unit of its own (websocket_<transport>_<operation>.cpp). This header holds
// what is cheap: construction, options and state queries. Units that include
// it without the operations header only reference the operations, which the
// linker finds in those units.
#pragma once

#ifdef __linux__
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <boost/asio/cancellation_signal.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "platform/http/internal/websocket_session.hpp"

namespace platform::http::internal {

template <typename NextLayer>
class BeastWebSocketSession final : public WebSocketSession {
 public:
  explicit BeastWebSocketSession(NextLayer&& next) : stream_(std::move(next)) {}
  ~BeastWebSocketSession() override { abort(); }

  void configure(const WebSocketOptions& options) override {
    namespace websocket = boost::beast::websocket;
    using Duration = std::chrono::steady_clock::duration;
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = options.open_timeout
                                     ? std::chrono::duration_cast<Duration>(*options.open_timeout)
                                     : websocket::stream_base::none();
    // Beast's own keep-alive re-arms its timer on every read; where the
    // client can watch the peer's silence from the kernel's count instead,
    // it pings and drops a dead peer itself.
    const bool beast_keeps_alive = options.keepalive_interval && !quiet_for();
    timeouts.idle_timeout =
        beast_keeps_alive ? std::chrono::duration_cast<Duration>(2 * *options.keepalive_interval)
                          : websocket::stream_base::none();
    timeouts.keep_alive_pings = beast_keeps_alive;
    stream_.set_option(timeouts);
    stream_.set_option(websocket::stream_base::decorator(
        [headers = options.headers](websocket::request_type& request) {
          request.set(boost::beast::http::field::user_agent, "morv-inference");
          for (const auto& [name, value] : headers) {
            request.set(name, value);
          }
        }));
    stream_.read_message_max(options.max_message_size ? *options.max_message_size : 0);
    // Always watched: a pong is the peer's answer to a keep-alive ping.
    stream_.control_callback([this, callback = options.on_control](
                                 websocket::frame_type kind, boost::beast::string_view payload) {
      if (kind == websocket::frame_type::pong) {
        last_pong_ = std::chrono::steady_clock::now();
      }
      if (!callback) {
        return;
      }
      const std::string_view text(payload.data(), payload.size());
      if (kind == websocket::frame_type::ping) {
        callback(ControlFrame::kPing, text);
      } else if (kind == websocket::frame_type::pong) {
        callback(ControlFrame::kPong, text);
      }
    });
  }

  boost::asio::awaitable<void> handshake(boost::beast::websocket::response_type& response,
                                         std::string_view host, std::string_view target,
                                         ErrorCode& error) override;
  boost::asio::awaitable<void> write(std::string_view data, bool binary, ErrorCode& error) override;
  boost::asio::awaitable<void> read(boost::beast::flat_buffer& buffer, ErrorCode& error) override;
  boost::asio::awaitable<void> ping(const boost::beast::websocket::ping_data& payload,
                                    ErrorCode& error) override;
  boost::asio::awaitable<void> close(const boost::beast::websocket::close_reason& reason,
                                     ErrorCode& error) override;

  bool got_binary() const override { return stream_.got_binary(); }
  bool is_open() const override { return !aborted_ && stream_.is_open(); }
  boost::beast::websocket::close_reason reason() const override { return stream_.reason(); }

  std::optional<std::chrono::milliseconds> quiet_for() override {
#ifdef __linux__
    tcp_info info{};
    socklen_t size = sizeof info;
    auto& socket = boost::beast::get_lowest_layer(stream_).socket();
    if (socket.is_open() &&
        getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0) {
      return std::chrono::milliseconds(info.tcpi_last_data_recv);
    }
#endif
    return std::nullopt;
  }

  std::chrono::steady_clock::time_point last_pong() const override {
    return last_pong_;
  }

  void abort() noexcept override {
    aborted_ = true;
    ErrorCode ignored;
    boost::beast::get_lowest_layer(stream_).socket().close(ignored);
  }

  void end_stalled() noexcept override {
    read_stop_.emit(boost::asio::cancellation_type::terminal);
    close_stop_.emit(boost::asio::cancellation_type::terminal);
  }

 private:
  boost::beast::websocket::stream<NextLayer> stream_;
  // Reach the read and the close only from `end_stalled`; the caller's
  // cancellation never does.
  boost::asio::cancellation_signal read_stop_;
  boost::asio::cancellation_signal close_stop_;
  bool aborted_ = false;
  std::chrono::steady_clock::time_point last_pong_{};
};

}  // namespace platform::http::internal
