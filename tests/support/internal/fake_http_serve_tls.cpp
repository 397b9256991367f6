/*
 * Serves a TLS connection by completing the server handshake, then running the shared loop over
 * the encrypted stream.
 */
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "tests/support/internal/fake_http_serve.hpp"

namespace morv_test {

boost::asio::awaitable<void> FakeHttpServer::Impl::serve_tls(boost::asio::ip::tcp::socket socket,
                                                             std::size_t id) {
  boost::beast::ssl_stream<boost::beast::tcp_stream> stream(
      boost::beast::tcp_stream(std::move(socket)), *tls);
  co_await stream.async_handshake(boost::asio::ssl::stream_base::server,
                                  boost::asio::use_awaitable);
  // The client's hello must have arrived before this name can be read. It is null when the client
  // sent none, and a `std::string` cannot be built from null.
  const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
  co_await serve(stream, id, name ? name : "");
}

}  // namespace morv_test
