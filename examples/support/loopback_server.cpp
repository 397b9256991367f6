/*
 * One background thread runs the io_context, and with it the accept loop and every handler, so
 * handlers of one server never run in parallel. The constructor binds the port before the thread
 * starts, which makes base_url() usable at once. Handlers call read_request, then write_reply.
 */
#include "examples/support/loopback_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <utility>

namespace example {

using boost::asio::ip::tcp;

// Port 0 lets the system choose a free one. The accept loop is spawned before the thread starts,
// because run() returns at once when it has no work.
LoopbackServer::LoopbackServer(Handler serve)
    : serve_(serve),
      acceptor_(context_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
  boost::asio::co_spawn(context_, accept_loop(), boost::asio::detached);
  thread_ = std::thread([this] { context_.run(); });
}

// Stopping abandons exchanges still in progress. The join must follow, since destroying a joinable
// std::thread terminates the program.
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
    // The handler takes over the socket and runs detached, so a slow client does not hold up the
    // next accept.
    boost::asio::co_spawn(context_, serve_(std::move(socket)), boost::asio::detached);
  }
}

boost::asio::awaitable<Request> read_request(tcp::socket& socket) {
  boost::asio::streambuf buffer;
  const std::size_t head_size = co_await boost::asio::async_read_until(socket, buffer, "\r\n\r\n",
                                                                       boost::asio::use_awaitable);
  Request request;
  request.head.assign(static_cast<const char*>(buffer.data().data()), head_size);
  // The read may have gone past the blank line. After the head is consumed, the buffer holds only
  // the start of the body.
  buffer.consume(head_size);
  std::size_t length = 0;
  for (const char* name : {"Content-Length: ", "content-length: "}) {
    if (auto at = request.head.find(name); at != std::string::npos) {
      length = std::stoul(request.head.substr(at + std::string(name).size()));
    }
  }
  // With a length of 100 and 40 bytes buffered, 60 more are read. The check also keeps the
  // unsigned subtraction from wrapping.
  if (buffer.size() < length) {
    co_await boost::asio::async_read(socket, buffer,
                                     boost::asio::transfer_exactly(length - buffer.size()),
                                     boost::asio::use_awaitable);
  }
  request.body.assign(static_cast<const char*>(buffer.data().data()), length);
  co_return request;
}

boost::asio::awaitable<void> write_reply(tcp::socket& socket, std::string_view status,
                                         std::string_view content_type, std::string_view body) {
  std::string reply = "HTTP/1.1 " + std::string(status) +
                      "\r\nContent-Type: " + std::string(content_type) +
                      "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + std::string(body);
  // `reply` lives in the coroutine frame, so its bytes stay valid until the write completes.
  co_await boost::asio::async_write(socket, boost::asio::buffer(reply), boost::asio::use_awaitable);
}

}  // namespace example
