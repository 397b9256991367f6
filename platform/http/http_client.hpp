// An asynchronous HTTP/1.1 client over TCP and TLS.
//
//   platform::http::HttpClient client;                  // keeps a keep-alive pool
//   auto response = co_await client.send(HttpRequest::post_json(url, body));
//   response.raise_for_status();
//   auto stream = co_await client.open_stream(request);  // a response read as it arrives
//   platform::http::SseStream events(std::move(stream.body));
//   while (auto event = co_await events.next()) { /* ... */ }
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
// (`operation_aborted`) passes through untouched. A malformed method or a
// header (the request's or `default_headers`) that could add header lines
// raises `morv_core::ValueError` before any I/O. A status outside 200-299 is a
// response, not a failure, until the caller calls `raise_for_status`.
//
// What a response may make the client hold is bounded by `ClientOptions::limits`
// (read_limits.hpp). With `address_policy` set, every address a host resolves
// to, on the first hop and after each redirect, must pass
// `morv_core::is_allowed_address` before the client connects; a refused one
// raises "httpx.ConnectError" with nothing sent. Clients that fetch URLs given
// by end users set it; provider clients do not, as a provider may well be a
// local server.
//
// TLS peers are verified against the system store and the URL's host name
// (tls_options.hpp). Proxies come from `ClientOptions::proxy`, else from the
// environment when `trust_env` is set (proxy.hpp); only http:// proxies are
// spoken to, an https:// one raises "httpx.ProxyError".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "morv_core/url_validation.hpp"
#include "platform/http/byte_stream.hpp"
#include "platform/http/headers.hpp"
#include "platform/http/proxy.hpp"
#include "platform/http/read_limits.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/http/tls_options.hpp"

namespace platform::http {

namespace internal {
struct ClientState;
}  // namespace internal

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
  // Sent with every request unless the request sets the same header;
  // validated like the request's own headers.
  Headers default_headers{{"Accept", "*/*"}, {"User-Agent", "morv-inference"}};
  // Bounds on what one response may make the client hold.
  ReadLimits limits;
  // When set, the addresses the client may connect to; see above.
  std::optional<morv_core::UrlPolicy> address_policy;
};

// A response whose body is read as it arrives.
struct StreamingResponse {
  int status = 0;
  std::string reason;
  Headers headers;
  std::string url;
  ByteStream body;

  bool is_success() const noexcept { return is_success_status(status); }
  // For a status outside 200-299, as `HttpResponse::raise_for_status`: reads
  // the rest of the body (up to the client's body limit) and raises the
  // status error with it. Otherwise does nothing and leaves the body unread.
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

 private:
  std::shared_ptr<internal::ClientState> state_;
};

// The one per-call client scope of this layer: the scope of an ephemeral
// provider client and of each fetch of an outside URL.
//
//   auto response = co_await with_client(options, [&](HttpClient& client) {
//     return client.send(HttpRequest::get(url));
//   });
//
// Runs `body(client)` with a client made for this call only and closes that
// client on every path out (a result, an exception, cancellation), so no
// connection outlives the call. `body` returns an awaitable (of a value or of
// void), whose result or exception `with_client` passes on unchanged. The
// client must not escape `body`; read any stream opened in it before `body`
// returns, since a stream left open keeps its connection only until it ends.
template <typename Body>
auto with_client(ClientOptions options, Body body) -> decltype(body(std::declval<HttpClient&>())) {
  HttpClient client(std::move(options));
  co_return co_await body(client);
}

}  // namespace platform::http
