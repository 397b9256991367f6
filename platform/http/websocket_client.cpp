#include "platform/http/websocket_client.hpp"

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <cstring>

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

// The names the websocket library gives the close codes in its errors.
std::string close_code_text(std::uint16_t code) {
  switch (code) {
    case 1002:
      return "1002 (protocol error)";
    case 1003:
      return "1003 (unsupported data)";
    case 1007:
      return "1007 (invalid frame payload data)";
    case 1008:
      return "1008 (policy violation)";
    case 1009:
      return "1009 (message too big)";
    case 1010:
      return "1010 (mandatory extension)";
    case 1011:
      return "1011 (internal error)";
    case 1012:
      return "1012 (service restart)";
    case 1013:
      return "1013 (try again later)";
    case 1014:
      return "1014 (bad gateway)";
    default:
      break;
  }
  if (code >= 3000 && code < 4000) {
    return std::to_string(code) + " (registered)";
  }
  if (code >= 4000 && code < 5000) {
    return std::to_string(code) + " (private use)";
  }
  return std::to_string(code) + " (unknown)";
}

}  // namespace

struct WebSocketClient::Impl : std::enable_shared_from_this<WebSocketClient::Impl> {
  std::shared_ptr<internal::TlsContext> tls_context;  // outlives the TLS stream
  std::unique_ptr<internal::WebSocketSession> session;
  morv_core::AsyncMutex write_mutex;
  Headers response_headers;
  std::optional<CloseStatus> peer_close;
  std::chrono::milliseconds close_timeout{};
  asio::any_io_executor executor;
  // The connection's one read buffer. Every receive holds it while its read
  // is pending, so a receive torn down first leaves that read nothing
  // dangling.
  std::shared_ptr<beast::flat_buffer> read_buffer = std::make_shared<beast::flat_buffer>();

  // An empty buffer keeps its storage up to the cap: a message near
  // `max_message_size` would otherwise pin its storage for the connection's
  // life.
  void trim_read_buffer() {
    if (read_buffer->size() == 0 && read_buffer->capacity() > kMaxKeptWebSocketCapacity) {
      read_buffer->shrink_to_fit();
    }
  }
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

  void refuse_unless_open() const {
    if (!open()) {
      throw transport_error(
          failed ? class_path::kWsConnectionClosedError : class_path::kWsConnectionClosedOK,
          "The connection to " + where + " is closed");
    }
  }

  awaitable<void> write(std::string data, bool binary) {
    refuse_unless_open();
    auto lock = co_await write_mutex.scoped_lock();
    // The connection may have ended while this send waited for its turn; a
    // stream ended where it stalled takes no further operation.
    refuse_unless_open();
    error_code error;
    co_await session->write(data, binary, error);
    if (error) {
      fail(error);
    }
  }

  // Bounded by `close_timeout` from its start, whatever happens to the
  // coroutine awaiting it or the peer does: a timer that no cancellation
  // reaches drops the connection when the peer has not answered by then
  // (which also ends a send the close frame waits behind) and ends the close
  // and a read where they wait on each other inside the stream (a read that
  // met a byte that is not UTF-8 as the close began, say, which no socket
  // event would end); the handshake itself runs apart from cancellation.
  // However it ends, the socket is closed after it.
  awaitable<void> close(std::uint16_t code, std::string reason) {
    if (!open() || closing) {
      co_return;
    }
    closing = true;
    auto deadline = std::make_shared<asio::steady_timer>(executor, close_timeout);
    deadline->async_wait([deadline, weak = weak_from_this()](const error_code& error) {
      if (const auto self = weak.lock(); self && !error) {
        self->abort();
        self->session->end_stalled();
      }
    });
    struct Ending {
      Impl& impl;
      asio::steady_timer& deadline;
      ~Ending() {
        deadline.cancel();
        impl.abort();
      }
    } ending{*this, *deadline};
    auto lock = co_await write_mutex.scoped_lock();
    if (!open()) {
      co_return;  // ended while the close waited for its turn
    }
    error_code error;
    websocket::close_reason close_reason(static_cast<websocket::close_code>(code));
    close_reason.reason.assign(reason.data(),
                               std::min(reason.size(), close_reason.reason.max_size()));
    co_await session->close(close_reason, error);
  }

  // Beast fails the stream when a pending read is cancelled, after which no
  // close frame can go out. The read therefore runs apart from the caller's
  // cancellation: a cancellation starts the closing handshake instead (which
  // ends the read), and the receive leaves once both have ended, raising the
  // cancellation. No coroutine is started for a read that is not cancelled.
  static awaitable<void> read_message(const std::shared_ptr<Impl>& self, beast::flat_buffer& buffer,
                                      error_code& error) {
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    // Set once the close a cancellation started has ended.
    std::shared_ptr<morv_core::AsyncEvent> closed;
    if (state.cancelled() != asio::cancellation_type::none) {
      closed = start_close(self);  // cancelled before the read began
    } else if (asio::cancellation_slot slot = state.slot(); slot.is_connected()) {
      slot.assign([&closed, &self](asio::cancellation_type) {
        if (!closed) {
          closed = start_close(self);
        }
      });
      co_await self->session->read(buffer, error);
      slot.clear();
    } else {
      co_await self->session->read(buffer, error);  // nothing can cancel it
    }
    if (!closed) {
      co_return;
    }
    const bool throw_if_cancelled = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await outlast(*closed);
    co_await asio::this_coro::throw_if_cancelled(throw_if_cancelled);
    throw boost::system::system_error(asio::error::operation_aborted);
  }

  static std::shared_ptr<morv_core::AsyncEvent> start_close(const std::shared_ptr<Impl>& self) {
    auto closed = std::make_shared<morv_core::AsyncEvent>();
    asio::co_spawn(self->executor, close_then_signal(self, closed), asio::detached);
    return closed;
  }

  // Never throws.
  static awaitable<void> close_then_signal(std::shared_ptr<Impl> self,
                                           std::shared_ptr<morv_core::AsyncEvent> closed) {
    try {
      co_await self->close(1000, std::string());
    } catch (...) {
      self->abort();
    }
    closed->set();
  }

  // Waits for `done` through any further cancellation (a deadline after a
  // scope's, say): the close under way ends the read, and the caller goes on
  // only once nothing writes for it.
  static awaitable<void> outlast(morv_core::AsyncEvent& done) {
    while (!done.is_set()) {
      try {
        co_await done.wait();
      } catch (const boost::system::system_error& error) {
        if (error.code() != asio::error::operation_aborted) {
          throw;
        }
      }
    }
  }

  // Keep-alive from the peer's silence as the transport counts it: a peer
  // heard from neither in its bytes nor in a pong for `interval` is pinged,
  // one silent for twice that (its ping unanswered) is dropped as dead, and
  // the pending or next operation then fails. A pong read, or any byte that
  // arrived since the ping, answers it, and the next silence is pinged
  // again. The watch wakes about once an interval instead of a timer being
  // re-armed on every read, and holds the connection only while it pings.
  static awaitable<void> keep_alive(std::weak_ptr<Impl> weak,
                                    std::shared_ptr<asio::steady_timer> timer,
                                    std::chrono::milliseconds interval) {
    using Clock = std::chrono::steady_clock;
    // The kernel counts in ticks of a few milliseconds: a pong right after
    // the ping may read as if it came just before it.
    constexpr std::chrono::milliseconds kTick{10};
    std::optional<Clock::time_point> pinged_at;  // unanswered so far
    Clock::duration wait = interval;
    for (;;) {
      timer->expires_after(std::max<Clock::duration>(wait, std::chrono::milliseconds(1)));
      error_code error;
      co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, error));
      const auto self = weak.lock();
      if (error || !self || self->closing || !self->open()) {
        co_return;
      }
      const Clock::time_point now = Clock::now();
      const auto quiet = self->session->quiet_for().value_or(std::chrono::milliseconds(0));
      const Clock::time_point heard = std::max(now - quiet, self->session->last_pong());
      if (pinged_at && heard + kTick >= *pinged_at) {
        pinged_at.reset();
      }
      const Clock::duration silent = now - heard;
      if (silent >= 2 * interval) {
        self->timed_out = true;
        self->failed = true;
        self->abort();
        co_return;
      }
      if (silent < interval) {
        wait = interval - silent;
        continue;
      }
      if (!pinged_at) {
        pinged_at = now;
        // Apart from the watch: a ping queued behind a stalled send must not
        // stop the watch from dropping the peer.
        asio::co_spawn(self->executor, keep_alive_ping(self), asio::detached);
      }
      wait = 2 * interval - silent;
    }
  }

  // Never throws: a ping that fails leaves the verdict to the watch.
  static awaitable<void> keep_alive_ping(std::shared_ptr<Impl> self) {
    auto lock = co_await self->write_mutex.scoped_lock();
    if (!self->open()) {
      co_return;
    }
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
  const internal::ConnectTarget target{
      .url = url,
      .timeout = options.open_timeout,
      .tls = impl->tls_context.get(),
      .address_policy = &options.address_policy,
  };
  auto stream = co_await internal::connect(target, internal::kWebSocketConnectErrors);
  impl->session = stream.tls ? internal::make_tls_session(std::move(stream.tls))
                             : internal::make_plain_session(std::move(stream.tcp));
  impl->session->configure(options);
  impl->close_timeout = options.close_timeout;
  impl->executor = co_await asio::this_coro::executor;
  co_await impl->handshake(url);
  impl->watch_keep_alive(impl->executor, options.keepalive_interval, impl);
  co_return WebSocketClient(std::move(impl));
}

awaitable<void> WebSocketClient::send_text(std::string text) {
  co_await impl_->write(std::move(text), false);
}

awaitable<void> WebSocketClient::send_binary(std::string bytes) {
  co_await impl_->write(std::move(bytes), true);
}

awaitable<std::optional<WebSocketMessageView>> WebSocketClient::receive_view() {
  auto impl = impl_;  // the connection stays alive while this read is pending
  if (!impl->open()) {
    if (impl->failed) {
      throw transport_error(class_path::kWsConnectionClosedError,
                            "The connection to " + impl->where + " failed");
    }
    co_return std::nullopt;
  }
  const std::shared_ptr<beast::flat_buffer> buffer = impl->read_buffer;  // the read's own
  buffer->clear();
  impl->trim_read_buffer();
  error_code error;
  co_await Impl::read_message(impl, *buffer, error);
  if (error == websocket::error::closed || (error && impl->closing && !impl->timed_out)) {
    impl->remember_close_reason();
    co_return std::nullopt;
  }
  if (error) {
    impl->fail(error);
  }
  // The padding is zeroed: a parser reads it without using it, and no byte
  // it reads is left unwritten.
  const auto spare = buffer->prepare(kWebSocketMessagePadding);
  std::memset(spare.data(), 0, spare.size());
  const auto message = buffer->data();
  co_return WebSocketMessageView{
      impl->session->got_binary(),
      std::string_view(static_cast<const char*>(message.data()), message.size())};
}

awaitable<std::optional<WebSocketMessage>> WebSocketClient::receive() {
  const auto impl = impl_;
  std::optional<WebSocketMessageView> view = co_await receive_view();
  if (!view) {
    co_return std::nullopt;
  }
  WebSocketMessage message{view->binary, std::string(view->data)};
  // The copy is out: nothing refers to the read buffer until the next receive.
  impl->read_buffer->clear();
  impl->trim_read_buffer();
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
  if (!impl->open()) {
    throw transport_error(class_path::kWsConnectionClosedOK,
                          "The connection to " + impl->where + " is closed");
  }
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

std::size_t WebSocketClient::kept_read_capacity() const noexcept {
  return impl_->read_buffer->capacity();
}

void raise_unless_closed_normally(const WebSocketClient& socket) {
  const std::optional<CloseStatus> status = socket.close_status();
  if (!status || status->code == 1000 || status->code == 1001) {
    return;
  }
  std::string received = close_code_text(status->code);
  if (!status->reason.empty()) {
    received += " " + status->reason;
  }
  throw transport_error(class_path::kWsConnectionClosedError,
                        "received " + received + "; then sent " + received);
}

}  // namespace platform::http
