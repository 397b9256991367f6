// How `FakeHttpServer` serves one connection over either transport. Included
// only by the two units that serve a connection.
#pragma once

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "tests/support/internal/fake_http_server_impl.hpp"

namespace morv_test {

namespace internal {

// Takes digits from the low end and inserts each at the front: 26 leaves remainder 10, "a", then
// 1, giving "1a". The do-while runs once even for zero, so zero gives "0" and not an empty string.
inline std::string hex(std::size_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value % 16]);
    value /= 16;
  } while (value != 0);
  return out;
}

}  // namespace internal

// Handles one request per pass of the loop: parse, record, ask `pick` for the reply, send it. It
// returns when the reply ends the connection. A failed read or write throws out of the coroutine,
// as does the client closing between requests.
template <typename Stream>
boost::asio::awaitable<void> FakeHttpServer::Impl::serve(Stream& stream, std::size_t id,
                                                         std::string server_name) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  namespace bhttp = boost::beast::http;
  using asio::use_awaitable;
  using boost::system::error_code;
  using internal::hex;

  // Declared outside the loop because a read can also take in the start of the next request, which
  // the following pass must find here.
  beast::flat_buffer buffer;
  for (;;) {
    // A Beast parser holds a single message, so each request needs a new one.
    bhttp::request_parser<bhttp::string_body> parser;
    // Lifts Beast's default cap on body size, so large uploads are recorded whole.
    parser.body_limit(boost::none);
    parser.header_limit(1 << 20);
    co_await bhttp::async_read(stream, buffer, parser, use_awaitable);
    auto& message = parser.get();

    RecordedRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    std::string_view path = request.target;
    if (const auto scheme = path.find("://"); scheme != std::string_view::npos) {
      const auto slash = path.find('/', scheme + 3);
      path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
    }
    const auto question = path.find('?');
    request.path = std::string(path.substr(0, question));
    request.query =
        question == std::string_view::npos ? "" : std::string(path.substr(question + 1));
    for (const auto& field : message) {
      request.headers.add(std::string(field.name_string()), std::string(field.value()));
    }
    request.body = message.body();
    request.connection = id;
    request.tls_server_name = server_name;
    {
      // Recorded before the reply is chosen, so requests that are then hung or reset are still
      // listed. The block releases the mutex before the coroutine can suspend.
      std::lock_guard lock(mutex);
      requests.push_back(request);
    }

    Reply reply = pick(request);
    if (reply.delay.count() > 0) {
      asio::steady_timer timer(stream.get_executor(), reply.delay);
      co_await timer.async_wait(use_awaitable);
    }
    // The TCP socket beneath any TLS layer; closing it directly sends no TLS close_notify.
    auto& socket = beast::get_lowest_layer(stream).socket();
    switch (reply.action) {
      case Reply::Action::kHang: {
        asio::steady_timer forever(stream.get_executor(), std::chrono::hours(24));
        co_await forever.async_wait(use_awaitable);
        co_return;
      }
      case Reply::Action::kClose: {
        error_code ignored;
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        co_return;
      }
      case Reply::Action::kReset: {
        error_code ignored;
        // With a linger time of zero, closing sends a TCP reset instead of an orderly end.
        socket.set_option(asio::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
        co_return;
      }
      case Reply::Action::kRaw: {
        // Sent without status line, headers or framing, though a TLS stream still encrypts it.
        co_await asio::async_write(stream, asio::buffer(reply.raw), use_awaitable);
        error_code ignored;
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        co_return;
      }
      case Reply::Action::kRespond:
        break;
    }

    const bool head = request.method == "HEAD";
    const bool keep_alive = message.keep_alive() && !reply.close_after && !reply.cut_stream;
    std::string out =
        "HTTP/1.1 " + std::to_string(reply.status) + " " +
        std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(reply.status))) + "\r\n";
    for (const auto& [name, value] : reply.headers) {
      out += name + ": " + value + "\r\n";
    }
    if (reply.chunked) {
      out += "Transfer-Encoding: chunked\r\n";
    } else if (reply.status >= 200 && reply.status != 204 && reply.status != 304) {
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    }
    if (!keep_alive) {
      out += "Connection: close\r\n";
    }
    out += "\r\n";
    if ((!head || reply.body_for_head) && !reply.chunked) {
      out += reply.body;
    }
    // With a Content-Length these bytes lie beyond the declared body, since the length counts
    // `body` alone.
    out += reply.trailing;
    co_await asio::async_write(stream, asio::buffer(out), use_awaitable);
    if (reply.chunked && !head) {
      for (const auto& chunk : reply.chunks) {
        // An empty chunk would be framed as size 0, which marks the end of the body.
        if (chunk.empty()) {
          continue;
        }
        const std::string framed = hex(chunk.size()) + "\r\n" + chunk + "\r\n";
        co_await asio::async_write(stream, asio::buffer(framed), use_awaitable);
      }
      // Leaves out the final zero-size chunk, so the client sees a body that breaks off.
      if (reply.cut_stream) {
        error_code ignored;
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        co_return;
      }
      co_await asio::async_write(stream, asio::buffer(std::string_view("0\r\n\r\n")),
                                 use_awaitable);
    }
    // `drop_after` does not affect the headers, so it can close a connection without a
    // "Connection: close" to warn the client.
    if (!keep_alive || reply.drop_after) {
      error_code ignored;
      socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
      co_return;
    }
  }
}

}  // namespace morv_test
