#include "platform/http/websocket_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "morv_core/async_sync.hpp"
#include "morv_core/errors.hpp"
#include "platform/http/internal/connect.hpp"
#include "platform/http/internal/step_failure.hpp"
#include "platform/http/internal/websocket_session.hpp"
#include "platform/http/transport_error.hpp"
#include "platform/http/url.hpp"

namespace platform::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::awaitable;
using boost::system::error_code;

namespace {

void rethrow_if_cancelled(const error_code& error) {
  if (error == asio::error::operation_aborted) {
    throw boost::system::system_error(error);
  }
}

// The server answered the opening handshake with a status other than 101.
[[noreturn]] void raise_invalid_status(const websocket::response_type& response,
                                       const Headers& headers) {
  RawProviderErrorInfo info;
  info.class_path = std::string(class_path::kWsInvalidStatus);
  const int status = static_cast<int>(response.result_int());
  info.message = "server rejected WebSocket connection: HTTP " + std::to_string(status);
  info.status_code = status;
  info.body_text = response.body();
  info.headers = headers.to_map();
  info.body = parse_json_or_none(info.body_text);
  throw RawProviderError(std::move(info));
}

}  // namespace

struct WebSocketClient::Impl {
  std::shared_ptr<internal::TlsContext> tls_context;  // outlives the TLS stream
  std::unique_ptr<internal::WebSocketSession> session;
  morv_core::AsyncMutex write_mutex;
  Headers response_headers;
  std::optional<CloseStatus> peer_close;
  std::chrono::milliseconds close_timeout{};
  // Wakes the keep-alive watch; shared with it, which outlives nothing else.
  std::shared_ptr<asio::steady_timer> keepalive_timer;
  bool closing = false;
  bool failed = false;
  // The keep-alive watch found the peer dead and dropped the connection.
  bool timed_out = false;
  std::string where;

  ~Impl() { abort(); }

  bool open() const { return !failed && session && session->is_open(); }

  void abort() noexcept {
    if (keepalive_timer) {
      keepalive_timer->cancel();
    }
    if (session) {
      session->abort();
    }
  }

  void remember_close_reason() {
    const auto reason = session->reason();
    if (reason.code != websocket::close_code::none) {
      peer_close =
          CloseStatus{static_cast<std::uint16_t>(reason.code), std::string(reason.reason.c_str())};
    }
  }

  [[noreturn]] void fail(error_code error) {
    if (timed_out) {
      error = beast::error::timeout;  // the watch closed the socket
    }
    rethrow_if_cancelled(error);
    failed = true;
    remember_close_reason();
    if (error == websocket::error::message_too_big) {
      throw transport_error(class_path::kWsConnectionClosedError,
                            "sent 1009 (message too big); no close frame received");
    }
    throw transport_error(class_path::kWsConnectionClosedError,
                          "Connection to " + where + " failed: " + error.message());
  }

  awaitable<void> write(std::string data, bool binary) {
    if (!open()) {
      throw transport_error(
          failed ? class_path::kWsConnectionClosedError : class_path::kWsConnectionClosedOK,
          "The connection to " + where + " is closed");
    }
    auto lock = co_await write_mutex.scoped_lock();
    error_code error;
    co_await session->write(data, binary, error);
    if (error) {
      fail(error);
    }
  }

  awaitable<void> close(std::uint16_t code, std::string reason) {
    using namespace asio::experimental::awaitable_operators;
    if (!open() || closing) {
      co_return;
    }
    auto lock = co_await write_mutex.scoped_lock();
    closing = true;
    error_code error;
    websocket::close_reason close_reason(static_cast<websocket::close_code>(code));
    close_reason.reason.assign(reason.data(),
                               std::min(reason.size(), close_reason.reason.max_size()));
    asio::steady_timer timer(co_await asio::this_coro::executor, close_timeout);
    // Named, not temporaries of the co_await: g++ 12 destroys those twice.
    auto handshake = close_handshake(close_reason, error);
    auto deadline = drop_after(timer);
    auto ended = co_await (std::move(handshake) || std::move(deadline));
    // A peer that went away first leaves nothing to close; only cancellation matters here.
    if (ended.index() == 0 && error == asio::error::operation_aborted && open()) {
      throw boost::system::system_error(error);
    }
    abort();
  }

  // What one read writes. The read owns it with whoever awaits it, so a
  // receive that is torn down first leaves the read nothing dangling.
  struct ReadOutcome {
    beast::flat_buffer buffer;
    error_code error;
    morv_core::AsyncEvent done;
  };

  // Beast fails the stream when a pending read is cancelled, after which no
  // close frame can go out. The read therefore runs apart from the caller's
  // cancellation: a cancellation starts the closing handshake instead (which
  // ends the read), waits for the read to end and then goes on.
  static awaitable<std::shared_ptr<ReadOutcome>> read_message(std::shared_ptr<Impl> self) {
    auto outcome = std::make_shared<ReadOutcome>();
    // Named, not temporaries of a co_await expression (g++ 12 destroys
    // those twice).
    const auto executor = co_await asio::this_coro::executor;
    auto read = [self, outcome]() -> awaitable<void> {
      co_await self->session->read(outcome->buffer, outcome->error);
      outcome->done.set();
    };
    asio::co_spawn(executor, read, asio::detached);
    std::exception_ptr cancelled;
    try {
      co_await outcome->done.wait();
    } catch (...) {
      cancelled = std::current_exception();
    }
    if (!cancelled) {
      co_return outcome;
    }
    const bool throw_if_cancelled = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    try {
      co_await self->close(1000, {});
    } catch (...) {
      self->abort();
    }
    co_await outlast(*outcome);
    co_await asio::this_coro::throw_if_cancelled(throw_if_cancelled);
    std::rethrow_exception(cancelled);
  }

  // Waits for the read to end through any further cancellation (a deadline
  // after a scope's, say): the closing handshake or the abort before this
  // ends the read, and the caller goes on only once nothing writes for it.
  static awaitable<void> outlast(ReadOutcome& read) {
    while (!read.done.is_set()) {
      try {
        co_await read.done.wait();
      } catch (const boost::system::system_error& error) {
        if (error.code() != asio::error::operation_aborted) {
          throw;
        }
      }
    }
  }

  // Keep-alive from the peer's silence as the transport counts it: a peer
  // quiet for `interval` is pinged, one quiet for twice that is dropped as
  // dead (the pending or next operation then fails). The watch wakes about
  // once an interval instead of a timer being re-armed on every read, and
  // holds the connection only while it pings.
  static awaitable<void> keep_alive(std::weak_ptr<Impl> weak,
                                    std::shared_ptr<asio::steady_timer> timer,
                                    std::chrono::milliseconds interval) {
    bool pinged = false;
    std::chrono::milliseconds wait = interval;
    for (;;) {
      timer->expires_after(wait);
      error_code error;
      co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, error));
      const auto self = weak.lock();
      if (error || !self || self->closing || !self->open()) {
        co_return;
      }
      const auto quiet = self->session->quiet_for().value_or(std::chrono::milliseconds(0));
      if (quiet < interval) {
        pinged = false;
        wait = interval - quiet;
        continue;
      }
      if (quiet >= 2 * interval) {
        self->timed_out = true;
        self->failed = true;
        self->abort();
        co_return;
      }
      if (!pinged) {
        pinged = true;
        // Apart from the watch: a ping queued behind a stalled send must not
        // stop the watch from dropping the peer.
        const auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(executor, keep_alive_ping(self), asio::detached);
      }
      wait = 2 * interval - quiet;
    }
  }

  // Never throws: a ping that fails leaves the verdict to the watch.
  static awaitable<void> keep_alive_ping(std::shared_ptr<Impl> self) {
    auto lock = co_await self->write_mutex.scoped_lock();
    error_code ignored;
    const websocket::ping_data empty;
    co_await self->session->ping(empty, ignored);
  }

  void watch_keep_alive(const asio::any_io_executor& executor,
                        std::optional<std::chrono::milliseconds> interval,
                        const std::shared_ptr<Impl>& self) {
    if (!interval || !session->quiet_for()) {
      return;  // none asked for, or Beast's own timer keeps it
    }
    keepalive_timer = std::make_shared<asio::steady_timer>(executor);
    asio::co_spawn(executor, keep_alive(self, keepalive_timer, *interval), asio::detached);
  }

  // Never throws: the outcome is in `error`.
  awaitable<void> close_handshake(websocket::close_reason reason, error_code& error) {
    co_await session->close(reason, error);
  }

  // A peer that does not answer the close frame in time is dropped; closing
  // the socket also ends the pending handshake.
  awaitable<void> drop_after(asio::steady_timer& timer) {
    co_await timer.async_wait(asio::use_awaitable);
    abort();
  }

  awaitable<void> handshake(const Url& url) {
    websocket::response_type response;
    error_code error;
    co_await session->handshake(response, url.authority(), url.target, error);
    for (const auto& field : response) {
      response_headers.add(std::string(field.name_string()), std::string(field.value()));
    }
    if (!error) {
      co_return;
    }
    rethrow_if_cancelled(error);
    if (error == websocket::error::upgrade_declined) {
      raise_invalid_status(response, response_headers);
    }
    // Before any answer there is no status to report.
    if (error == beast::error::timeout) {
      throw transport_error(class_path::kTimeoutError,
                            "Opening handshake with " + where + " timed out");
    }
    if (internal::is_peer_gone(error)) {
      throw transport_error(
          class_path::kWsConnectionClosedError,
          "Connection to " + where +
              " closed before the opening handshake was answered: " + error.message());
    }
    throw transport_error(class_path::kWsInvalidHandshake,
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
  auto impl = std::make_shared<Impl>();
  impl->where = url.origin();
  if (url.is_tls()) {
    impl->tls_context = internal::TlsContext::create(options.tls);
  }
  auto stream = co_await internal::connect(
      internal::ConnectTarget{
          .url = url,
          .timeout = options.open_timeout,
          .tls = impl->tls_context.get(),
          .address_policy = &options.address_policy,
      },
      internal::kWebSocketConnectErrors);
  impl->session = stream.tls ? internal::make_tls_session(std::move(stream.tls))
                             : internal::make_plain_session(std::move(stream.tcp));
  impl->session->configure(options);
  impl->close_timeout = options.close_timeout;
  co_await impl->handshake(url);
  const auto executor = co_await asio::this_coro::executor;
  impl->watch_keep_alive(executor, options.keepalive_interval, impl);
  co_return WebSocketClient(std::move(impl));
}

awaitable<void> WebSocketClient::send_text(std::string text) {
  co_await impl_->write(std::move(text), false);
}

awaitable<void> WebSocketClient::send_binary(std::string bytes) {
  co_await impl_->write(std::move(bytes), true);
}

awaitable<std::optional<WebSocketMessage>> WebSocketClient::receive() {
  auto impl = impl_;  // the connection stays alive while this read is pending
  if (!impl->open()) {
    if (impl->failed) {
      throw transport_error(class_path::kWsConnectionClosedError,
                            "The connection to " + impl->where + " failed");
    }
    co_return std::nullopt;
  }
  const auto read = co_await Impl::read_message(impl);
  const error_code error = read->error;
  if (error == websocket::error::closed || (error && impl->closing && !impl->timed_out)) {
    impl->remember_close_reason();
    co_return std::nullopt;
  }
  if (error) {
    impl->fail(error);
  }
  WebSocketMessage message;
  message.binary = impl->session->got_binary();
  message.data = beast::buffers_to_string(read->buffer.data());
  co_return message;
}

awaitable<void> WebSocketClient::ping(std::string payload) {
  if (payload.size() > websocket::ping_data::static_capacity) {
    throw morv_core::ValueError("A ping payload holds at most 125 bytes.");
  }
  if (!impl_->open()) {
    throw transport_error(class_path::kWsConnectionClosedOK,
                          "The connection to " + impl_->where + " is closed");
  }
  auto impl = impl_;
  auto lock = co_await impl->write_mutex.scoped_lock();
  error_code error;
  const websocket::ping_data data(payload.data(), payload.size());
  co_await impl->session->ping(data, error);
  if (error) {
    impl->fail(error);
  }
}

awaitable<void> WebSocketClient::close(std::uint16_t code, std::string reason) {
  auto impl = impl_;
  co_await impl->close(code, std::move(reason));
}

void WebSocketClient::abort() noexcept {
  if (impl_) {
    impl_->closing = true;
    impl_->abort();
  }
}

namespace websocket_detail {

awaitable<void> close_after(WebSocketClient& client, const std::exception_ptr& failure) {
  if (!failure) {
    co_await client.close();
    co_return;
  }
  if (!morv_core::is_cancellation(failure)) {
    client.abort();
    std::rethrow_exception(failure);
  }
  const bool throw_if_cancelled = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  try {
    co_await client.close();
  } catch (...) {
    client.abort();
  }
  co_await asio::this_coro::throw_if_cancelled(throw_if_cancelled);
  std::rethrow_exception(failure);
}

}  // namespace websocket_detail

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
