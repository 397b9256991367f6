/*
 * Runs a scripted WebSocket server that echoes messages unless the test gives it a handler. The
 * listener starts session() for each accepted socket, which wraps it as plain or TLS and passes it
 * to serve(). That records the handshake, applies a configured fault or refusal, sends the
 * greeting, then answers messages until the connection closes. perform() carries out the action
 * lists that the greeting and the handler supply. The scripts and the records are shared with the
 * test's thread under one mutex, and sessions copy what they need before they send.
 */
#include "tests/support/fake_websocket_server.hpp"

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>
#include <condition_variable>
#include <mutex>

#include "tests/support/internal/websocket_server_socket.hpp"
#include "tests/support/loopback_listener.hpp"
#include "tests/support/test_certificate.hpp"

namespace morv_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;
using internal::ServerWebSocket;

// The leading false marks the message as text. The code 1000, a normal closure, only fills the
// field here, since perform() reads it for close actions alone.
WsAction WsAction::text(std::string data) {
  return WsAction{Kind::kSend, {false, std::move(data)}, 1000, {}};
}

WsAction WsAction::binary(std::string data) {
  return WsAction{Kind::kSend, {true, std::move(data)}, 1000, {}};
}

WsAction WsAction::close(std::uint16_t code, std::string reason) {
  return WsAction{Kind::kClose, {}, code, std::move(reason)};
}

// The payload travels in the message data. A ping carries at most 125 bytes, so a longer one makes
// perform() throw and ends the session.
WsAction WsAction::ping(std::string payload) {
  return WsAction{Kind::kPing, {false, std::move(payload)}, 1000, {}};
}

WsAction WsAction::hang() {
  return WsAction{Kind::kHang, {}, 1000, {}};
}

// Sessions hold a pointer to this object, so it lives behind a unique_ptr and keeps its address.
struct FakeWebSocketServer::Impl {
  Options options;
  std::optional<asio::ssl::context> tls;
  std::string certificate_pem;
  std::optional<LoopbackListener> listener;

  mutable std::mutex mutex;
  mutable std::condition_variable closed;
  std::vector<WsAction> greeting;
  Handler handler;
  std::vector<WsHandshake> handshakes;
  std::vector<WsMessage> received;
  std::vector<std::uint16_t> close_codes;

  void start() {
    if (options.tls) {
      auto certificate = TestCertificate::self_signed({"127.0.0.1", "localhost"});
      certificate_pem = certificate.certificate_pem;
      tls.emplace(asio::ssl::context::tls_server);
      tls->use_certificate_chain(asio::buffer(certificate.certificate_pem));
      tls->use_private_key(asio::buffer(certificate.private_key_pem), asio::ssl::context::pem);
    }
    // Comes last, because a session may start as soon as the listener exists and it reads tls to
    // choose the transport.
    listener.emplace([this](auto socket) { return session(std::move(socket)); });
  }

  // The listener is declared before the mutex and the records, so plain member destruction would
  // take those away while it still existed. Resetting it first avoids that order.
  void stop() { listener.reset(); }

  awaitable<void> session(asio::ip::tcp::socket socket) {
    try {
      std::unique_ptr<ServerWebSocket> ws;
      if (tls) {
        ws = co_await internal::make_tls_server_websocket(std::move(socket), *tls);
      } else {
        ws = internal::make_plain_server_websocket(std::move(socket));
      }
      co_await serve(*ws);
    } catch (const std::exception&) {
      // A client that vanishes ends its session.
    }
  }

  // Suspends only this coroutine, not the thread, for longer than a test would run. The socket
  // stays open meanwhile, so the client sees silence and not a disconnect.
  static awaitable<void> hang() {
    asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(24));
    co_await forever.async_wait(use_awaitable);
  }

  awaitable<void> serve(ServerWebSocket& ws) {
    internal::HandshakeRequest request;
    co_await ws.read_request(request);
    WsHandshake handshake{std::string(request.target()), {}};
    for (const auto& field : request) {
      handshake.headers.add(std::string(field.name_string()), std::string(field.value()));
    }
    {
      // Recorded before faults and refusals are applied, so handshakes() also lists connections
      // that were never accepted.
      std::lock_guard lock(mutex);
      handshakes.push_back(handshake);
    }
    if (options.fault == Fault::kNeverAnswer) {
      co_await hang();
    }
    if (options.fault == Fault::kCloseBeforeAnswer) {
      ws.close_socket();
      co_return;
    }
    if (options.reject_status) {
      // The 11 is Beast's notation for HTTP/1.1.
      internal::HandshakeRefusal refusal{static_cast<bhttp::status>(*options.reject_status), 11};
      refusal.set(bhttp::field::content_type, "application/json");
      refusal.body() = options.reject_body;
      // Derives Content-Length from the body, so the body must be set before this call.
      refusal.prepare_payload();
      refusal.keep_alive(false);
      co_await ws.refuse(refusal);
      co_return;
    }

    co_await ws.accept(request);
    std::vector<WsAction> hello;
    {
      // Copied so that the mutex is free while the actions are sent, which may suspend for long. A
      // later greet() affects only connections that have not reached this point.
      std::lock_guard lock(mutex);
      hello = greeting;
    }
    if (!co_await perform(ws, hello)) {
      co_return;
    }
    // The greeting has already gone out. From here nothing reads the socket, so the client's
    // messages, pings and close frame stay unanswered.
    if (options.fault == Fault::kDeafAfterHandshake) {
      co_await hang();
    }
    if (options.fault == Fault::kFailMidMessage) {
      co_await fail_mid_message(ws);
      co_return;
    }
    for (;;) {
      beast::flat_buffer incoming;
      error_code error;
      co_await ws.read(incoming, error);
      if (error) {
        std::lock_guard lock(mutex);
        // A client that drops the socket right after its close frame makes the
        // reply fail, but its close code was read all the same.
        if (error == websocket::error::closed || ws.reason().code != websocket::close_code::none) {
          // A connection that drops without a close frame adds no code, so a test waiting for one
          // runs to the time limit.
          close_codes.push_back(static_cast<std::uint16_t>(ws.reason().code));
          closed.notify_all();
        }
        co_return;
      }
      WsMessage message{ws.got_binary(), beast::buffers_to_string(incoming.data())};
      Handler reply;
      {
        // The message is recorded before the handler runs, so received() already includes it. The
        // handler is copied and called without the lock, so it may call the server's own methods.
        std::lock_guard lock(mutex);
        received.push_back(message);
        reply = handler;
      }
      // Without a handler the message is echoed with its own type, text or binary. A handler that
      // returns no actions sends nothing and the connection stays open.
      auto actions = reply ? reply(message)
                           : std::vector<WsAction>{message.binary ? WsAction::binary(message.data)
                                                                  : WsAction::text(message.data)};
      if (!co_await perform(ws, actions)) {
        co_return;
      }
    }
  }

  static awaitable<void> fail_mid_message(ServerWebSocket& ws) {
    // A final text frame of 60000 bytes, unmasked as a server's are, of
    // which only the start goes out for now.
    std::string start = {'\x81', '\x7e', '\xea', '\x60'};
    start.append(4096, 'a');
    co_await ws.write_raw(start);
    char closing[64];
    // Holds the next byte back until the client sends something, such as its close frame.
    co_await ws.read_some_raw(asio::buffer(closing));
    // Counts as payload byte 4097 of the unfinished frame. 0xff never occurs in valid UTF-8, so a
    // client that checks text as it arrives fails here.
    co_await ws.write_raw("\xff");
    ws.shut_down();
  }

  // Carries out the actions; false once the connection is closed.
  static awaitable<bool> perform(ServerWebSocket& ws, const std::vector<WsAction>& actions) {
    // Actions after a hang or a close are not carried out.
    for (const auto& action : actions) {
      switch (action.kind) {
        case WsAction::Kind::kSend:
          co_await ws.write(action.message.data, action.message.binary);
          break;
        case WsAction::Kind::kPing:
          co_await ws.ping(websocket::ping_data(action.message.data.c_str()));
          break;
        case WsAction::Kind::kHang:
          co_await hang();
          co_return false;
        case WsAction::Kind::kClose: {
          websocket::close_reason reason(static_cast<websocket::close_code>(action.close_code));
          reason.reason = action.close_reason.c_str();
          error_code ignored;
          // The client may already be gone, so a failed close is ignored and the session ends
          // either way. serve() then stops reading, so a close begun here adds nothing to
          // close_codes.
          co_await ws.close(reason, ignored);
          co_return false;
        }
      }
    }
    co_return true;
  }
};

FakeWebSocketServer::FakeWebSocketServer() : FakeWebSocketServer(Options{}) {}

FakeWebSocketServer::FakeWebSocketServer(Options options) : impl_(std::make_unique<Impl>()) {
  // Set before start(), which reads it; sessions later read the options without the lock, so they
  // must not change afterwards.
  impl_->options = std::move(options);
  impl_->start();
}

FakeWebSocketServer::~FakeWebSocketServer() {
  impl_->stop();
}

void FakeWebSocketServer::greet(std::vector<WsAction> actions) {
  std::lock_guard lock(impl_->mutex);
  impl_->greeting = std::move(actions);
}

// serve() fetches the handler for each message, so a change also applies to connections already
// open. An empty handler brings the echo back.
void FakeWebSocketServer::on_message(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

std::uint16_t FakeWebSocketServer::port() const {
  return impl_->listener->port();
}

// The path is appended as it is, so it must begin with "/".
std::string FakeWebSocketServer::url(const std::string& path) const {
  return std::string(impl_->options.tls ? "wss" : "ws") +
         "://127.0.0.1:" + std::to_string(impl_->listener->port()) + path;
}

const std::string& FakeWebSocketServer::certificate_pem() const {
  return impl_->certificate_pem;
}

std::vector<WsHandshake> FakeWebSocketServer::handshakes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->handshakes;
}

std::vector<WsMessage> FakeWebSocketServer::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

std::vector<std::uint16_t> FakeWebSocketServer::close_codes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->close_codes;
}

// After 30 seconds it returns the codes it has instead of failing, so the caller must check the
// size. With a count of 2 and one close seen, the result holds one code.
std::vector<std::uint16_t> FakeWebSocketServer::wait_for_close_codes(std::size_t count) const {
  std::unique_lock lock(impl_->mutex);
  impl_->closed.wait_for(lock, std::chrono::seconds(30),
                         [&] { return impl_->close_codes.size() >= count; });
  return impl_->close_codes;
}

}  // namespace morv_test
