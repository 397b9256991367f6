/*
 * Serves an unencrypted connection by moving its socket into a Beast TCP stream, which lives in
 * this coroutine until the shared loop ends.
 */
#include <boost/beast/core/tcp_stream.hpp>

#include "tests/support/internal/fake_http_serve.hpp"

namespace morv_test {

boost::asio::awaitable<void> FakeHttpServer::Impl::serve_plain(boost::asio::ip::tcp::socket socket,
                                                               std::size_t id) {
  boost::beast::tcp_stream stream(std::move(socket));
  co_await serve(stream, id, "");
}

}  // namespace morv_test
