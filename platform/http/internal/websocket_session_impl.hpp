// The `WebSocketSession` over one Beast WebSocket stream type. Included only
// by the two units that instantiate it, one per transport.
#pragma once

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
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
    timeouts.idle_timeout =
        options.keepalive_interval
            ? std::chrono::duration_cast<Duration>(2 * *options.keepalive_interval)
            : websocket::stream_base::none();
    timeouts.keep_alive_pings = options.keepalive_interval.has_value();
    stream_.set_option(timeouts);
    stream_.set_option(websocket::stream_base::decorator(
        [headers = options.headers](websocket::request_type& request) {
          request.set(boost::beast::http::field::user_agent, "morv-inference");
          for (const auto& [name, value] : headers) {
            request.set(name, value);
          }
        }));
    stream_.read_message_max(options.max_message_size ? *options.max_message_size : 0);
    if (options.on_control) {
      stream_.control_callback([callback = options.on_control](websocket::frame_type kind,
                                                               boost::beast::string_view payload) {
        const std::string_view text(payload.data(), payload.size());
        if (kind == websocket::frame_type::ping) {
          callback(ControlFrame::kPing, text);
        } else if (kind == websocket::frame_type::pong) {
          callback(ControlFrame::kPong, text);
        }
      });
    }
  }

  boost::asio::awaitable<void> handshake(boost::beast::websocket::response_type& response,
                                         std::string_view host, std::string_view target,
                                         ErrorCode& error) override {
    co_await stream_.async_handshake(response, host, target, on_error(error));
  }

  boost::asio::awaitable<void> write(std::string_view data, bool binary,
                                     ErrorCode& error) override {
    stream_.binary(binary);
    co_await stream_.async_write(boost::asio::buffer(data.data(), data.size()), on_error(error));
  }

  boost::asio::awaitable<void> read(boost::beast::flat_buffer& buffer, ErrorCode& error) override {
    co_await stream_.async_read(buffer, on_error(error));
  }

  boost::asio::awaitable<void> ping(const boost::beast::websocket::ping_data& payload,
                                    ErrorCode& error) override {
    co_await stream_.async_ping(payload, on_error(error));
  }

  boost::asio::awaitable<void> close(const boost::beast::websocket::close_reason& reason,
                                     ErrorCode& error) override {
    co_await stream_.async_close(reason, on_error(error));
  }

  bool got_binary() const override { return stream_.got_binary(); }
  bool is_open() const override { return stream_.is_open(); }
  boost::beast::websocket::close_reason reason() const override { return stream_.reason(); }

  void abort() noexcept override {
    ErrorCode ignored;
    boost::beast::get_lowest_layer(stream_).socket().close(ignored);
  }

 private:
  static auto on_error(ErrorCode& error) {
    return boost::asio::redirect_error(boost::asio::use_awaitable, error);
  }

  boost::beast::websocket::stream<NextLayer> stream_;
};

}  // namespace platform::http::internal
