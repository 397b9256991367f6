/*
 * Runs each accepted connection as one coroutine, `session`, which parses the request head,
 * records it, and then either answers with an error status or opens the upstream connection and
 * relays. The checks run in a fixed order: method, credentials, refusal, then reaching the target.
 * The two record vectors are shared between the sessions and the test's calls to the accessors, so
 * both sides take the mutex.
 */
#include "tests/support/connect_proxy.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>

#include "tests/support/loopback_listener.hpp"

namespace morv_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using boost::system::error_code;

struct ConnectProxy::Impl {
  Options options;
  std::optional<LoopbackListener> listener;
  mutable std::mutex mutex;
  std::vector<std::string> tunnels;
  std::vector<std::string> authorizations;

  void start() {
    listener.emplace([this](auto socket) { return session(std::move(socket)); });
  }

  // Called from the destructor body, because member order alone would destroy the mutex and the
  // vectors, which sessions use, before the listener.
  void stop() { listener.reset(); }

  // `text` is only viewed, so it must outlive the write; the callers pass literals. A failed write
  // is dropped, since the client may already have gone.
  awaitable<void> reply(tcp::socket& socket, std::string_view text) {
    error_code ignored;
    co_await asio::async_write(socket, asio::buffer(text),
                               asio::redirect_error(use_awaitable, ignored));
  }

  awaitable<void> session(tcp::socket client) {
    beast::flat_buffer buffer;
    bhttp::request_parser<bhttp::empty_body> parser;
    error_code error;
    co_await bhttp::async_read_header(client, buffer, parser,
                                      asio::redirect_error(use_awaitable, error));
    if (error) {
      co_return;
    }
    const auto& request = parser.get();
    const std::string target(request.target());
    const auto authorization = request.find(bhttp::field::proxy_authorization);
    const std::string credentials =
        authorization == request.end() ? "" : std::string(authorization->value());
    {
      // Recorded before any check, so requests answered 405, 407, 403 or 502 are listed too. Both
      // vectors grow under one lock, which keeps equal indexes on the same request, and the scope
      // ends before the next co_await.
      std::lock_guard lock(mutex);
      tunnels.push_back(target);
      authorizations.push_back(credentials);
    }
    if (request.method() != bhttp::verb::connect) {
      co_await reply(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
      co_return;
    }
    if (options.required_authorization && credentials != *options.required_authorization) {
      co_await reply(client,
                     "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
      co_return;
    }
    if (options.refuse) {
      co_await reply(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
      co_return;
    }
    const auto colon = target.rfind(':');
    tcp::resolver resolver(client.get_executor());
    auto endpoints =
        co_await resolver.async_resolve(target.substr(0, colon), target.substr(colon + 1),
                                        asio::redirect_error(use_awaitable, error));
    tcp::socket upstream(client.get_executor());
    // A failed lookup skips the connect and leaves `error` set, so both failures end in the 502
    // below.
    if (!error) {
      co_await asio::async_connect(upstream, endpoints, asio::redirect_error(use_awaitable, error));
    }
    if (error) {
      co_await reply(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      co_return;
    }
    co_await reply(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    // The header read may have taken bytes beyond the head, such as an early TLS hello; they exist
    // only in `buffer` and must go upstream before the relay starts.
    if (buffer.size() > 0) {
      co_await asio::async_write(upstream, buffer.data(),
                                 asio::redirect_error(use_awaitable, error));
    }
    co_await relay(client, upstream);
  }
};

ConnectProxy::ConnectProxy() : ConnectProxy(Options{}) {}

ConnectProxy::ConnectProxy(Options options) : impl_(std::make_unique<Impl>()) {
  // Sessions read the options without the lock, so these must be in place before the listener
  // starts.
  impl_->options = std::move(options);
  impl_->start();
}

ConnectProxy::~ConnectProxy() {
  impl_->stop();
}

std::uint16_t ConnectProxy::port() const {
  return impl_->listener->port();
}

std::string ConnectProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->listener->port());
}

std::vector<std::string> ConnectProxy::tunnels() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->tunnels;
}

std::vector<std::string> ConnectProxy::authorizations() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->authorizations;
}

}  // namespace morv_test
