// The state of a `FakeHttpServer`, shared by the unit that runs it and the
// two that serve a connection (fake_http_serve_plain.cpp and
// fake_http_serve_tls.cpp), which are split so that no unit builds Beast's
// HTTP operations for both transports.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "tests/support/fake_http_server.hpp"

namespace morv_test {

namespace internal {

struct Route {
  std::vector<Reply> sequence;
  std::size_t served = 0;
  Handler handler;
};

}  // namespace internal

struct FakeHttpServer::Impl {
  template <typename T>
  using awaitable = boost::asio::awaitable<T>;

  Options options;
  std::unique_ptr<boost::asio::io_context> context = std::make_unique<boost::asio::io_context>();
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_storage{std::in_place, *context};
  boost::asio::ip::tcp::acceptor& acceptor = *acceptor_storage;
  std::optional<boost::asio::ssl::context> tls;
  std::string certificate_pem;
  std::uint16_t port = 0;
  std::thread thread;

  mutable std::mutex mutex;
  std::map<std::string, internal::Route> routes;
  std::vector<RecordedRequest> requests;
  std::atomic<std::size_t> accepts{0};
  // Sessions that ended; guarded by `mutex`, signalled through `session_ended`.
  std::size_t ended = 0;
  std::condition_variable session_ended;

  void start();
  void stop();
  awaitable<void> accept_loop();
  awaitable<void> session(boost::asio::ip::tcp::socket socket, std::size_t id);
  // The reply for a request: its route's handler or next reply in sequence.
  Reply pick(const RecordedRequest& request);

  // Serve one connection each; defined in units of their own, since each
  // builds Beast's HTTP parser and writer for its transport.
  awaitable<void> serve_plain(boost::asio::ip::tcp::socket socket, std::size_t id);
  awaitable<void> serve_tls(boost::asio::ip::tcp::socket socket, std::size_t id);

  template <typename Stream>
  awaitable<void> serve(Stream& stream, std::size_t id, std::string server_name);
};

}  // namespace morv_test
