// A TCP listener on 127.0.0.1 and an ephemeral port for the loopback fakes.
//
// It listens as soon as it is built and serves each accepted connection with
// the session coroutine it was given, on a thread of its own. Destroying it
// (or `stop()`) stops that thread and destroys the sessions still running,
// while the owner of the session coroutine is still alive.
//
// `relay` copies bytes both ways between two connected sockets until either
// side ends, for sessions that forward a connection (a tunnel, a counter).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace morv_test {

boost::asio::awaitable<void> relay(boost::asio::ip::tcp::socket& a,
                                   boost::asio::ip::tcp::socket& b);

class LoopbackListener {
 public:
  using Session = std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket)>;

  explicit LoopbackListener(Session session);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  void stop();

 private:
  boost::asio::awaitable<void> accept_loop();

  Session session_;
  std::unique_ptr<boost::asio::io_context> context_;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace morv_test
