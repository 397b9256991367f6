/*
 * Runs an accept loop and its sessions as coroutines on one `io_context`, driven by a single
 * thread. The constructor binds and listens before that thread starts, and `stop` joins it before
 * tearing anything down. `relay` runs on the caller's executor and owns neither socket.
 */
#include "tests/support/loopback_listener.hpp"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <utility>

namespace morv_test {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Copies bytes from `from` to `to` until either fails; ends normally so that
// the relay in the other direction is cancelled.
asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to) {
  std::array<char, 16 * 1024> buffer;
  for (;;) {
    boost::system::error_code error;
    const auto got = co_await from.async_read_some(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      co_return;
    }
    // Writes the whole piece before reading again, so a slow receiver holds back the sender.
    co_await asio::async_write(to, asio::buffer(buffer.data(), got),
                               asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      co_return;
    }
  }
}

}  // namespace

asio::awaitable<void> relay(tcp::socket& a, tcp::socket& b) {
  using namespace asio::experimental::awaitable_operators;
  // `||` cancels the other direction when one pump ends, so both have finished when this returns.
  co_await (pump(a, b) || pump(b, a));
}

LoopbackListener::LoopbackListener(Session session)
    : session_(std::move(session)), context_(std::make_unique<asio::io_context>()) {
  // Port 0 lets the system choose a free port, read back below once bound.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.emplace(*context_);
  acceptor_->open(endpoint.protocol());
  acceptor_->set_option(asio::socket_base::reuse_address(true));
  acceptor_->bind(endpoint);
  acceptor_->listen();
  port_ = acceptor_->local_endpoint().port();
  // Spawned before `run`, which would return at once if it found no work.
  asio::co_spawn(*context_, accept_loop(), asio::detached);
  thread_ = std::thread([this] { context_->run(); });
}

LoopbackListener::~LoopbackListener() {
  stop();
}

// A second call finds no context and does nothing. It must not be called from a session, since the
// thread would then join itself.
void LoopbackListener::stop() {
  if (!context_) {
    return;
  }
  context_->stop();
  if (thread_.joinable()) {
    thread_.join();
  }
  // The acceptor uses the context's services, so it goes first. Destroying the context then
  // destroys the coroutines still suspended on it.
  acceptor_.reset();
  context_.reset();
}

asio::awaitable<void> LoopbackListener::accept_loop() {
  for (;;) {
    boost::system::error_code error;
    auto socket =
        co_await acceptor_->async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      co_return;
    }
    // Detached, so accepting goes on while sessions run, and an exception from a session is
    // dropped without ending the loop.
    asio::co_spawn(acceptor_->get_executor(), session_(std::move(socket)), asio::detached);
  }
}

}  // namespace morv_test
