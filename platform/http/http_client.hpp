// An asynchronous HTTP/1.1 client over TCP and TLS.
//
//   platform::http::HttpClient client;                  // keeps a keep-alive pool
//   auto response = co_await client.send(HttpRequest::post_json(url, body));
//   response.raise_for_status();
//   auto stream = co_await client.open_stream(request);  // a response read as it arrives
//   platform::http::SseStream events(std::move(stream.body));
//   while (auto event = co_await events.next()) { ... }
//   client.close();
//
// A client keeps idle connections per origin (and proxy) and reuses them for
// later requests until `close()` or its destruction closes them; a persistent
// provider client is one long-lived `HttpClient`, an ephemeral one is a client
// per call (`with_client`). Connections belong to the io_context whose
// coroutine opened them: a request made from another io_context opens its own,
// and connections whose io_context is destroyed are dropped, so a client may
// outlive the contexts it is used from. One client may serve concurrent
// requests; each request uses one connection at a time.
//
// Every operation is an awaitable on the caller's executor. Each network step
// (connect with TLS handshake and proxy tunnel, each write, each read) is
// bounded by the request's timeout, or the client's. Failures raise
// `platform::RawProviderError` with the class paths of transport_error.hpp; a
// malformed URL raises `morv_core::ValueError` before any I/O; cancellation
// (`operation_aborted`) passes through untouched. A status of 400 or more is a
// response, not a failure, until the caller calls `raise_for_status`.
//
// TLS peers are verified against the system store and the URL's host name
// (tls_context.hpp). Proxies come from `ClientOptions::proxy`, else from the
// environment when `trust_env` is set (proxy.hpp).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/byte_stream.hpp"
#include "platform/http/headers.hpp"
#include "platform/http/proxy.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/http/tls_context.hpp"

namespace platform::http {

struct ClientOptions {
  // Bounds each network step; none means no bound.
  std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(5);
  // Idle connections kept per origin; 0 turns reuse off.
  std::size_t max_idle_per_host = 20;
  // An idle connection older than this is closed instead of reused.
  std::chrono::milliseconds keepalive_expiry = std::chrono::seconds(5);
  // Proxies from HTTP_PROXY/HTTPS_PROXY/NO_PROXY when `proxy` is not given.
  bool trust_env = true;
  std::optional<ProxySettings> proxy;
  TlsOptions tls;
  // Sent with every request unless the request sets the same header.
  Headers default_headers{{"Accept", "*/*"}, {"User-Agent", "morv-inference"}};
  // Largest response body `send` accepts before failing the read.
  std::uint64_t max_body_bytes = std::numeric_limits<std::uint64_t>::max();
};

// A response whose body is read as it arrives.
struct StreamingResponse {
  int status = 0;
  std::string reason;
  Headers headers;
  std::string url;
  ByteStream body;

  bool is_success() const noexcept { return status >= 200 && status < 300; }
  // For a status of 400 or more: reads the rest of the body and raises the
  // status error with it. Otherwise does nothing.
  boost::asio::awaitable<void> raise_for_status();
  // The rest of the body, as a complete response; moves the head fields out.
  boost::asio::awaitable<HttpResponse> read_all();
};

class HttpClient {
 public:
  explicit HttpClient(ClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  // A moved-from client is closed.
  HttpClient(HttpClient&&) noexcept = default;
  HttpClient& operator=(HttpClient&& other) noexcept;

  // Sends the request and reads the whole response.
  boost::asio::awaitable<HttpResponse> send(HttpRequest request);
  // Sends the request and returns once the response head has arrived.
  boost::asio::awaitable<StreamingResponse> open_stream(HttpRequest request);

  // Closes every idle connection; later requests raise a RuntimeError.
  // Streams still open keep their connection until they end.
  void close() noexcept;
  bool is_closed() const noexcept;

  // Idle connections in the pool, for tests and diagnostics.
  std::size_t idle_connections() const;
  const ClientOptions& options() const noexcept;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Runs `body(client)` with a client made for this call only, and closes the
// client on every path: the scope of an ephemeral provider client.
template <typename Body>
auto with_client(ClientOptions options, Body body) -> decltype(body(std::declval<HttpClient&>())) {
  // The client closes its connections when it goes out of scope, on every path.
  HttpClient client(std::move(options));
  co_return co_await body(client);
}

}  // namespace platform::http
