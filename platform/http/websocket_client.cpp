#include "platform/http/websocket_client.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "morv_core/async_sync.hpp"
#include "morv_core/errors.hpp"
#include "platform/http/transport_error.hpp"
#include "platform/http/url.hpp"

namespace platform::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;

namespace {

constexpr std::string_view kInvalidStatus = "websockets.exceptions.InvalidStatus";
constexpr std::string_view kInvalidHandshake = "websockets.exceptions.InvalidHandshake";
constexpr std::string_view kConnectionClosedError = "websockets.exceptions.ConnectionClosedError";
constexpr std::string_view kConnectionClosedOK = "websockets.exceptions.ConnectionClosedOK";

using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

void rethrow_if_cancelled(const error_code& error) {
  if (error == asio::error::operation_aborted) {
    throw boost::system::system_error(error);
  }
}

// A failure to reach the peer, named as the operating system's error would be.
[[noreturn]] void fail_to_reach(const error_code& error, const std::string& where) {
  rethrow_if_cancelled(error);
  std::string_view class_path = "builtins.OSError";
  if (error == beast::error::timeout) {
    class_path = "builtins.TimeoutError";
  } else if (error == asio::error::connection_refused) {
    class_path = "builtins.ConnectionRefusedError";
  } else if (error.category() == asio::error::get_netdb_category() ||
             error.category() == asio::error::get_addrinfo_category()) {
    class_path = "socket.gaierror";
  }
  throw transport_error(class_path, "Could not connect to " + where + ": " + error.message());
}

[[noreturn]] void fail_tls(const error_code& error, const std::string& where) {
  rethrow_if_cancelled(error);
  if (error == beast::error::timeout) {
    throw transport_error("builtins.TimeoutError", "TLS handshake with " + where + " timed out");
  }
  const bool verification =
      ERR_GET_REASON(static_cast<unsigned long>(error.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED;
  throw transport_error(verification ? "ssl.SSLCertVerificationError" : "ssl.SSLError",
                        "TLS handshake with " + where + " failed: " + error.message());
}

}  // namespace

struct WebSocketClient::Impl {
  std::shared_ptr<TlsContext> tls_context;  // outlives the TLS stream
  std::unique_ptr<PlainSocket> plain;
  std::unique_ptr<TlsSocket> tls;
  morv_core::AsyncMutex write_mutex;
  Headers response_headers;
  std::optional<CloseStatus> peer_close;
  bool closing = false;
  bool failed = false;
  std::string where;

  ~Impl() { abort(); }

  // Runs `operation` on whichever stream this connection has.
  template <typename Operation>
  auto with(Operation&& operation) {
    return tls ? operation(*tls) : operation(*plain);
  }

  bool open() { return !failed && (tls ? tls->is_open() : (plain && plain->is_open())); }

  void abort() noexcept {
    error_code ignored;
    if (tls) {
      beast::get_lowest_layer(*tls).socket().close(ignored);
    } else if (plain) {
      beast::get_lowest_layer(*plain).socket().close(ignored);
    }
  }

  void remember_close_reason() {
    const auto& reason = tls ? tls->reason() : plain->reason();
    if (reason.code != websocket::close_code::none) {
      peer_close =
          CloseStatus{static_cast<std::uint16_t>(reason.code), std::string(reason.reason.c_str())};
    }
  }

  [[noreturn]] void fail(const error_code& error) {
    rethrow_if_cancelled(error);
    failed = true;
    remember_close_reason();
    if (error == websocket::error::message_too_big) {
      throw transport_error(kConnectionClosedError,
                            "sent 1009 (message too big); no close frame received");
    }
    throw transport_error(kConnectionClosedError,
                          "Connection to " + where + " failed: " + error.message());
  }

  template <typename Stream>
  void configure(Stream& stream, const WebSocketOptions& options) {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout =
        options.open_timeout
            ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(*options.open_timeout)
            : websocket::stream_base::none();
    timeouts.idle_timeout = options.keepalive_interval
                                ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      2 * *options.keepalive_interval)
                                : websocket::stream_base::none();
    timeouts.keep_alive_pings = options.keepalive_interval.has_value();
    stream.set_option(timeouts);
    stream.set_option(websocket::stream_base::decorator(
        [headers = options.headers](websocket::request_type& request) {
          request.set(beast::http::field::user_agent, "morv-inference");
          for (const auto& [name, value] : headers) {
            request.set(name, value);
          }
        }));
    stream.read_message_max(options.max_message_size ? *options.max_message_size : 0);
    if (options.on_control) {
      stream.control_callback(
          [callback = options.on_control](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::ping) {
              callback(ControlFrame::kPing, std::string_view(payload.data(), payload.size()));
            } else if (kind == websocket::frame_type::pong) {
              callback(ControlFrame::kPong, std::string_view(payload.data(), payload.size()));
            }
          });
    }
  }

  template <typename Stream>
  awaitable<void> handshake(Stream& stream, const Url& url) {
    websocket::response_type response;
    error_code error;
    co_await stream.async_handshake(response, url.authority(), url.target,
                                    asio::redirect_error(use_awaitable, error));
    for (const auto& field : response) {
      response_headers.add(std::string(field.name_string()), std::string(field.value()));
    }
    if (!error) {
      co_return;
    }
    rethrow_if_cancelled(error);
    const int status = static_cast<int>(response.result_int());
    if (status != 0 && status != 101) {
      RawProviderErrorInfo info;
      info.class_path = std::string(kInvalidStatus);
      info.message = "server rejected WebSocket connection: HTTP " + std::to_string(status);
      info.status_code = status;
      info.body_text = response.body();
      info.headers = response_headers.to_map();
      auto parsed = morv_core::Json::parse(info.body_text, nullptr, false);
      if (!parsed.is_discarded()) {
        info.body = std::move(parsed);
      }
      throw RawProviderError(std::move(info));
    }
    if (error == beast::error::timeout) {
      throw transport_error("builtins.TimeoutError",
                            "Opening handshake with " + where + " timed out");
    }
    throw transport_error(kInvalidHandshake,
                          "Opening handshake with " + where + " failed: " + error.message());
  }
};

WebSocketClient::WebSocketClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocketClient::WebSocketClient(WebSocketClient&&) noexcept = default;
WebSocketClient& WebSocketClient::operator=(WebSocketClient&&) noexcept = default;
WebSocketClient::~WebSocketClient() = default;

awaitable<WebSocketClient> WebSocketClient::connect(std::string url_text,
                                                    WebSocketOptions options) {
  const Url url = Url::parse(url_text, {"ws", "wss"});
  for (const auto& [name, value] : options.headers) {
    validate_header(name, value);
  }
  auto executor = co_await asio::this_coro::executor;
  auto impl = std::make_shared<Impl>();
  impl->where = url.origin();

  asio::ip::tcp::resolver resolver(executor);
  error_code error;
  auto endpoints = co_await resolver.async_resolve(url.host, std::to_string(url.port),
                                                   asio::redirect_error(use_awaitable, error));
  if (error) {
    fail_to_reach(error, impl->where);
  }
  beast::tcp_stream tcp(executor);
  options.open_timeout ? tcp.expires_after(*options.open_timeout) : tcp.expires_never();
  co_await tcp.async_connect(endpoints, asio::redirect_error(use_awaitable, error));
  if (error) {
    fail_to_reach(error, impl->where);
  }
  tcp.socket().set_option(asio::ip::tcp::no_delay(true), error);

  if (!url.is_tls()) {
    tcp.expires_never();  // the WebSocket stream keeps its own timeouts
    impl->plain = std::make_unique<PlainSocket>(std::move(tcp));
    impl->configure(*impl->plain, options);
    co_await impl->handshake(*impl->plain, url);
    co_return WebSocketClient(std::move(impl));
  }

  impl->tls_context = TlsContext::create(options.tls);
  beast::ssl_stream<beast::tcp_stream> secured(std::move(tcp), impl->tls_context->native());
  error_code address_error;
  asio::ip::make_address(url.host, address_error);
  if (address_error && !SSL_set_tlsext_host_name(secured.native_handle(), url.host.c_str())) {
    throw transport_error("ssl.SSLError", "Could not set the TLS server name for " + impl->where);
  }
  secured.set_verify_mode(asio::ssl::verify_peer);
  secured.set_verify_callback(asio::ssl::host_name_verification(url.host));
  co_await secured.async_handshake(asio::ssl::stream_base::client,
                                   asio::redirect_error(use_awaitable, error));
  if (error) {
    fail_tls(error, impl->where);
  }
  beast::get_lowest_layer(secured).expires_never();
  impl->tls = std::make_unique<TlsSocket>(std::move(secured));
  impl->configure(*impl->tls, options);
  co_await impl->handshake(*impl->tls, url);
  co_return WebSocketClient(std::move(impl));
}

namespace {

awaitable<void> write_message(WebSocketClient::Impl& impl, std::string data, bool binary) {
  if (!impl.open()) {
    throw transport_error(impl.failed ? kConnectionClosedError : kConnectionClosedOK,
                          "The connection to " + impl.where + " is closed");
  }
  auto lock = co_await impl.write_mutex.scoped_lock();
  error_code error;
  co_await impl.with([&](auto& stream) {
    stream.binary(binary);
    return stream.async_write(asio::buffer(data), asio::redirect_error(use_awaitable, error));
  });
  if (error) {
    impl.fail(error);
  }
}

}  // namespace

awaitable<void> WebSocketClient::send_text(std::string text) {
  co_await write_message(*impl_, std::move(text), false);
}

awaitable<void> WebSocketClient::send_binary(std::string bytes) {
  co_await write_message(*impl_, std::move(bytes), true);
}

awaitable<std::optional<WebSocketMessage>> WebSocketClient::receive() {
  auto impl = impl_;  // the connection stays alive while this read is pending
  if (!impl->open()) {
    if (impl->failed) {
      throw transport_error(kConnectionClosedError, "The connection to " + impl->where + " failed");
    }
    co_return std::nullopt;
  }
  beast::flat_buffer buffer;
  error_code error;
  co_await impl->with([&](auto& stream) {
    return stream.async_read(buffer, asio::redirect_error(use_awaitable, error));
  });
  if (error == websocket::error::closed || (error && impl->closing)) {
    impl->remember_close_reason();
    co_return std::nullopt;
  }
  if (error) {
    impl->fail(error);
  }
  WebSocketMessage message;
  message.binary = impl->with([](auto& stream) { return stream.got_binary(); });
  message.data = beast::buffers_to_string(buffer.data());
  co_return message;
}

awaitable<void> WebSocketClient::ping(std::string payload) {
  if (payload.size() > websocket::ping_data::static_capacity) {
    throw morv_core::ValueError("A ping payload holds at most 125 bytes.");
  }
  if (!impl_->open()) {
    throw transport_error(kConnectionClosedOK, "The connection to " + impl_->where + " is closed");
  }
  auto impl = impl_;
  auto lock = co_await impl->write_mutex.scoped_lock();
  error_code error;
  const websocket::ping_data data(payload.data(), payload.size());
  co_await impl->with([&](auto& stream) {
    return stream.async_ping(data, asio::redirect_error(use_awaitable, error));
  });
  if (error) {
    impl->fail(error);
  }
}

awaitable<void> WebSocketClient::close(std::uint16_t code, std::string reason) {
  auto impl = impl_;
  if (!impl->open() || impl->closing) {
    co_return;
  }
  auto lock = co_await impl->write_mutex.scoped_lock();
  impl->closing = true;
  error_code error;
  websocket::close_reason close_reason(static_cast<websocket::close_code>(code));
  close_reason.reason.assign(reason.data(),
                             std::min(reason.size(), close_reason.reason.max_size()));
  co_await impl->with([&](auto& stream) {
    return stream.async_close(close_reason, asio::redirect_error(use_awaitable, error));
  });
  // A peer that went away first leaves nothing to close; only cancellation matters here.
  if (error == asio::error::operation_aborted && impl->open()) {
    throw boost::system::system_error(error);
  }
  impl->abort();
}

void WebSocketClient::abort() noexcept {
  if (impl_) {
    impl_->closing = true;
    impl_->abort();
  }
}

bool WebSocketClient::is_open() const noexcept {
  return impl_ && impl_->open();
}

std::optional<CloseStatus> WebSocketClient::close_status() const {
  return impl_->peer_close;
}

const Headers& WebSocketClient::response_headers() const noexcept {
  return impl_->response_headers;
}

}  // namespace platform::http
