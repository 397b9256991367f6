// The server under the examples' stand-ins: it listens on 127.0.0.1 at an
// ephemeral port and runs on a thread of its own until destroyed, handing
// each accepted connection to the stand-in's handler.
//
//   example::LoopbackServer server(&serve_one);
//   std::string url = server.base_url();   // "http://127.0.0.1:<port>/v1"
//
// A handler reads one request with `read_request` and answers it, closing
// the connection, with `write_reply`.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <string_view>
#include <thread>

namespace example {

struct Request {
  std::string head;  // request line and headers
  std::string body;
};

boost::asio::awaitable<Request> read_request(boost::asio::ip::tcp::socket& socket);

// `status` as in "200 OK".
boost::asio::awaitable<void> write_reply(boost::asio::ip::tcp::socket& socket,
                                         std::string_view status, std::string_view content_type,
                                         std::string_view body);

class LoopbackServer {
 public:
  using Handler = boost::asio::awaitable<void> (*)(boost::asio::ip::tcp::socket);

  explicit LoopbackServer(Handler serve);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "http://127.0.0.1:<port>/v1"
  std::string base_url() const;

 private:
  boost::asio::awaitable<void> accept_loop();

  Handler serve_;
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

}  // namespace example
