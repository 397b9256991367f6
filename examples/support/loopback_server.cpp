#include "examples/support/loopback_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

namespace example {

using boost::asio::ip::tcp;

LoopbackServer::LoopbackServer(Handler serve)
    : serve_(serve),
      acceptor_(context_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
  boost::asio::co_spawn(context_, accept_loop(), boost::asio::detached);
  thread_ = std::thread([this] { context_.run(); });
}

LoopbackServer::~LoopbackServer() {
  context_.stop();
  thread_.join();
}

std::string LoopbackServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1";
}

boost::asio::awaitable<void> LoopbackServer::accept_loop() {
  for (;;) {
    auto socket = co_await acceptor_.async_accept(boost::asio::use_awaitable);
    boost::asio::co_spawn(context_, serve_(std::move(socket)), boost::asio::detached);
  }
}

}  // namespace example
