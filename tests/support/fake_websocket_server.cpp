#include "tests/support/fake_websocket_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <mutex>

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

WsAction WsAction::text(std::string data) {
  return WsAction{Kind::kSend, {false, std::move(data)}, 1000, {}};
}

WsAction WsAction::binary(std::string data) {
  return WsAction{Kind::kSend, {true, std::move(data)}, 1000, {}};
}

WsAction WsAction::close(std::uint16_t code, std::string reason) {
  return WsAction{Kind::kClose, {}, code, std::move(reason)};
}

WsAction WsAction::ping(std::string payload) {
  return WsAction{Kind::kPing, {false, std::move(payload)}, 1000, {}};
}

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
    listener.emplace([this](auto socket) { return session(std::move(socket)); });
  }

  void stop() { listener.reset(); }

  awaitable<void> session(asio::ip::tcp::socket socket) {
    try {
      if (tls) {
        beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
        co_await stream.async_handshake(asio::ssl::stream_base::server, use_awaitable);
        co_await serve(stream);
      } else {
        beast::tcp_stream stream(std::move(socket));
        co_await serve(stream);
      }
    } catch (const std::exception&) {
      // A client that vanishes ends its session.
    }
  }

  template <typename Stream>
  static awaitable<void> hang(Stream& stream) {
    asio::steady_timer forever(stream.get_executor(), std::chrono::hours(24));
    co_await forever.async_wait(use_awaitable);
  }

  template <typename Stream>
  awaitable<void> serve(Stream& stream) {
    beast::flat_buffer buffer;
    bhttp::request<bhttp::string_body> request;
    co_await bhttp::async_read(stream, buffer, request, use_awaitable);
    WsHandshake handshake{std::string(request.target()), {}};
    for (const auto& field : request) {
      handshake.headers.add(std::string(field.name_string()), std::string(field.value()));
    }
    {
      std::lock_guard lock(mutex);
      handshakes.push_back(handshake);
    }
    if (options.fault == Fault::kNeverAnswer) {
      co_await hang(stream);
    }
    if (options.fault == Fault::kCloseBeforeAnswer) {
      error_code ignored;
      beast::get_lowest_layer(stream).socket().close(ignored);
      co_return;
    }
    if (options.reject_status) {
      bhttp::response<bhttp::string_body> refusal{
          static_cast<bhttp::status>(*options.reject_status), 11};
      refusal.set(bhttp::field::content_type, "application/json");
      refusal.body() = options.reject_body;
      refusal.prepare_payload();
      refusal.keep_alive(false);
      co_await bhttp::async_write(stream, refusal, use_awaitable);
      co_return;
    }

    websocket::stream<Stream&> ws(stream);
    ws.read_message_max(0);
    co_await ws.async_accept(request, use_awaitable);
    std::vector<WsAction> hello;
    {
      std::lock_guard lock(mutex);
      hello = greeting;
    }
    if (!co_await perform(ws, hello)) {
      co_return;
    }
    if (options.fault == Fault::kDeafAfterHandshake) {
      co_await hang(stream);
    }
    for (;;) {
      beast::flat_buffer incoming;
      error_code error;
      co_await ws.async_read(incoming, asio::redirect_error(use_awaitable, error));
      if (error) {
        std::lock_guard lock(mutex);
        // A client that drops the socket right after its close frame makes the
        // reply fail, but its close code was read all the same.
        if (error == websocket::error::closed || ws.reason().code != websocket::close_code::none) {
          close_codes.push_back(static_cast<std::uint16_t>(ws.reason().code));
          closed.notify_all();
        }
        co_return;
      }
      WsMessage message{ws.got_binary(), beast::buffers_to_string(incoming.data())};
      Handler reply;
      {
        std::lock_guard lock(mutex);
        received.push_back(message);
        reply = handler;
      }
      auto actions = reply ? reply(message)
                           : std::vector<WsAction>{message.binary ? WsAction::binary(message.data)
                                                                  : WsAction::text(message.data)};
      if (!co_await perform(ws, actions)) {
        co_return;
      }
    }
  }

  // Carries out the actions; false once the connection is closed.
  template <typename Socket>
  awaitable<bool> perform(Socket& ws, const std::vector<WsAction>& actions) {
    for (const auto& action : actions) {
      switch (action.kind) {
        case WsAction::Kind::kSend:
          ws.binary(action.message.binary);
          co_await ws.async_write(asio::buffer(action.message.data), use_awaitable);
          break;
        case WsAction::Kind::kPing:
          co_await ws.async_ping(websocket::ping_data(action.message.data.c_str()), use_awaitable);
          break;
        case WsAction::Kind::kClose: {
          websocket::close_reason reason(static_cast<websocket::close_code>(action.close_code));
          reason.reason = action.close_reason.c_str();
          error_code ignored;
          co_await ws.async_close(reason, asio::redirect_error(use_awaitable, ignored));
          co_return false;
        }
      }
    }
    co_return true;
  }
};

FakeWebSocketServer::FakeWebSocketServer() : FakeWebSocketServer(Options{}) {}

FakeWebSocketServer::FakeWebSocketServer(Options options) : impl_(std::make_unique<Impl>()) {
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

void FakeWebSocketServer::on_message(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

std::uint16_t FakeWebSocketServer::port() const {
  return impl_->listener->port();
}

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

std::vector<std::uint16_t> FakeWebSocketServer::wait_for_close_codes(std::size_t count) const {
  std::unique_lock lock(impl_->mutex);
  impl_->closed.wait_for(lock, std::chrono::seconds(30),
                         [&] { return impl_->close_codes.size() >= count; });
  return impl_->close_codes;
}

}  // namespace morv_test
