#include "platform/http/http_client.hpp"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <deque>
#include <map>
#include <mutex>

#include "morv_core/ascii.hpp"
#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "platform/http/transport_error.hpp"

namespace platform::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

using TcpStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// One TCP (and maybe TLS) connection with its read buffer.
struct Connection {
  asio::execution_context* context = nullptr;
  std::string pool_key;
  std::unique_ptr<TcpStream> tcp;  // set for plain connections
  std::unique_ptr<TlsStream> tls;  // set for TLS connections
  beast::flat_buffer buffer;
  Clock::time_point idle_since;
  bool reused = false;
  std::mutex mutex;

  ~Connection() { drop(); }

  bool alive() {
    std::lock_guard lock(mutex);
    return tcp || tls;
  }

  TcpStream& lowest() { return tls ? beast::get_lowest_layer(*tls) : *tcp; }

  void set_deadline(const std::optional<std::chrono::milliseconds>& timeout) {
    if (timeout) {
      lowest().expires_after(*timeout);
    } else {
      lowest().expires_never();
    }
  }

  // Closes the socket; the stream objects stay until `drop`.
  void close() noexcept {
    std::lock_guard lock(mutex);
    if (tcp || tls) {
      error_code ignored;
      lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      lowest().socket().close(ignored);
    }
  }

  // Destroys the stream objects; after this the connection is dead.
  void drop() noexcept {
    std::lock_guard lock(mutex);
    tls.reset();
    tcp.reset();
  }

  // Whether an idle connection can carry another request: the peer has not
  // closed it and has sent nothing unasked.
  bool looks_reusable() {
    std::lock_guard lock(mutex);
    if (!tcp && !tls) {
      return false;
    }
    char byte;
    const auto fd = (tls ? beast::get_lowest_layer(*tls) : *tcp).socket().native_handle();
    const auto got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
};

// Drops the connections opened on an execution context when that context
// shuts down, before its socket services go away, so that a client may outlive
// the contexts it was used from.
class ConnectionAnchor : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit ConnectionAnchor(asio::execution_context& context)
      : asio::execution_context::service(context) {}

  void track(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
    connections_.push_back(connection);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<Connection>> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& weak : connections) {
      if (auto connection = weak.lock()) {
        connection->drop();
      }
    }
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<Connection>> connections_;
};

enum class Phase { kConnect, kProxy, kWrite, kRead };

bool is_timeout(const error_code& error) {
  return error == beast::error::timeout;
}

bool is_peer_close(const error_code& error) {
  return error == bhttp::error::end_of_stream || error == asio::error::eof ||
         error == asio::ssl::error::stream_truncated;
}

bool is_reset(const error_code& error) {
  return error == asio::error::connection_reset || error == asio::error::broken_pipe ||
         error == asio::error::connection_aborted;
}

// Raises the failure of a network step as the transport error for its phase.
// Cancellation is rethrown as it came, so callers can tell it apart.
[[noreturn]] void fail(Phase phase, const error_code& error, const std::string& where) {
  if (error == asio::error::operation_aborted) {
    throw boost::system::system_error(error);
  }
  const std::string detail = error.message();
  switch (phase) {
    case Phase::kConnect:
      throw transport_error(
          is_timeout(error) ? class_path::kConnectTimeout : class_path::kConnectError,
          (is_timeout(error) ? "Timed out connecting to " : "Could not connect to ") + where +
              ": " + detail);
    case Phase::kProxy:
      throw transport_error(
          is_timeout(error) ? class_path::kConnectTimeout : class_path::kProxyError,
          "Proxy " + where + " failed: " + detail);
    case Phase::kWrite:
      throw transport_error(is_timeout(error) ? class_path::kWriteTimeout : class_path::kWriteError,
                            "Sending the request to " + where + " failed: " + detail);
    case Phase::kRead:
      if (is_timeout(error)) {
        throw transport_error(class_path::kReadTimeout, "Timed out reading from " + where);
      }
      if (is_reset(error)) {
        throw transport_error(class_path::kReadError,
                              "Reading from " + where + " failed: " + detail);
      }
      if (error == bhttp::error::partial_message) {
        throw transport_error(
            class_path::kRemoteProtocolError,
            "peer closed connection without sending complete message body (" + where + ")");
      }
      if (is_peer_close(error)) {
        throw transport_error(class_path::kRemoteProtocolError,
                              "Server disconnected without sending a response (" + where + ")");
      }
      if (error.category() == bhttp::make_error_code(bhttp::error::bad_version).category()) {
        throw transport_error(class_path::kRemoteProtocolError,
                              "Malformed response from " + where + ": " + detail);
      }
      throw transport_error(class_path::kReadError, "Reading from " + where + " failed: " + detail);
  }
  throw transport_error(class_path::kReadError, detail);
}

bool is_ip_literal(const std::string& host) {
  error_code error;
  asio::ip::make_address(host, error);
  return !error;
}

std::string describe(const Url& url) {
  return url.origin();
}

}  // namespace

struct HttpClient::State : std::enable_shared_from_this<HttpClient::State> {
  ClientOptions options;
  ProxySettings proxy;
  std::shared_ptr<TlsContext> tls;
  mutable std::mutex mutex;
  std::map<std::string, std::deque<std::shared_ptr<Connection>>> idle;
  bool closed = false;

  std::shared_ptr<TlsContext> tls_context() {
    std::lock_guard lock(mutex);
    if (!tls) {
      tls = TlsContext::create(options.tls);
    }
    return tls;
  }

  // An idle connection for `key` on `context`, or none.
  std::shared_ptr<Connection> take_idle(const std::string& key, asio::execution_context* context) {
    std::vector<std::shared_ptr<Connection>> stale;
    std::shared_ptr<Connection> found;
    {
      std::lock_guard lock(mutex);
      auto it = idle.find(key);
      if (it == idle.end()) {
        return nullptr;
      }
      auto& queue = it->second;
      const auto now = Clock::now();
      for (auto entry = queue.begin(); entry != queue.end();) {
        auto& connection = *entry;
        if (!connection->alive() || now - connection->idle_since > options.keepalive_expiry) {
          stale.push_back(connection);
          entry = queue.erase(entry);
          continue;
        }
        // Most recently used first: it is the least likely to have been closed by the peer.
        ++entry;
      }
      for (auto entry = queue.rbegin(); entry != queue.rend(); ++entry) {
        if ((*entry)->context == context) {
          found = *entry;
          queue.erase(std::next(entry).base());
          break;
        }
      }
    }
    for (auto& connection : stale) {
      connection->close();
    }
    if (found && !found->looks_reusable()) {
      found->close();
      return nullptr;
    }
    return found;
  }

  void put_idle(std::shared_ptr<Connection> connection) {
    std::shared_ptr<Connection> evicted;
    {
      std::lock_guard lock(mutex);
      if (!closed && options.max_idle_per_host > 0 && connection->alive()) {
        auto& queue = idle[connection->pool_key];
        connection->idle_since = Clock::now();
        connection->reused = true;
        queue.push_back(connection);
        if (queue.size() > options.max_idle_per_host) {
          evicted = queue.front();
          queue.pop_front();
        }
        connection.reset();
      }
    }
    if (connection) {
      connection->close();
    }
    if (evicted) {
      evicted->close();
    }
  }

  void close_all() noexcept {
    std::map<std::string, std::deque<std::shared_ptr<Connection>>> connections;
    {
      std::lock_guard lock(mutex);
      closed = true;
      connections.swap(idle);
    }
    for (auto& [key, queue] : connections) {
      for (auto& connection : queue) {
        connection->close();
      }
    }
  }
};

namespace {

using State = HttpClient::State;

struct Target {
  Url url;
  std::optional<Url> proxy;
  bool tunnel() const { return proxy && url.is_tls(); }
  bool forward() const { return proxy && !url.is_tls(); }
  std::string pool_key() const {
    return url.scheme + "://" + url.authority() + (proxy ? "|" + proxy->origin() : "");
  }
};

std::optional<std::string> proxy_authorization(const Url& proxy) {
  if (proxy.username.empty() && proxy.password.empty()) {
    return std::nullopt;
  }
  return "Basic " + morv_core::base64_encode(proxy.username + ":" + proxy.password);
}

awaitable<void> open_tunnel(TcpStream& stream, beast::flat_buffer& buffer, const Target& target,
                            const std::optional<std::chrono::milliseconds>& timeout) {
  const std::string authority = target.url.host.find(':') != std::string::npos
                                    ? "[" + target.url.host + "]:" + std::to_string(target.url.port)
                                    : target.url.host + ":" + std::to_string(target.url.port);
  bhttp::request<bhttp::empty_body> connect{bhttp::verb::connect, authority, 11};
  connect.set(bhttp::field::host, authority);
  if (auto credentials = proxy_authorization(*target.proxy)) {
    connect.set(bhttp::field::proxy_authorization, *credentials);
  }
  error_code error;
  timeout ? stream.expires_after(*timeout) : stream.expires_never();
  co_await bhttp::async_write(stream, connect, asio::redirect_error(use_awaitable, error));
  if (error) {
    fail(Phase::kProxy, error, "CONNECT to " + target.proxy->origin());
  }
  bhttp::response_parser<bhttp::empty_body> parser;
  parser.skip(true);
  timeout ? stream.expires_after(*timeout) : stream.expires_never();
  co_await bhttp::async_read_header(stream, buffer, parser,
                                    asio::redirect_error(use_awaitable, error));
  if (error) {
    fail(Phase::kProxy, error, "CONNECT to " + target.proxy->origin());
  }
  const auto status = parser.get().result_int();
  if (status < 200 || status >= 300) {
    throw transport_error(class_path::kProxyError, "Proxy " + target.proxy->origin() +
                                                       " refused the tunnel with status " +
                                                       std::to_string(status));
  }
}

awaitable<std::shared_ptr<Connection>> connect(
    State& state, const Target& target, const std::optional<std::chrono::milliseconds>& timeout) {
  auto executor = co_await asio::this_coro::executor;
  auto& context = asio::query(executor, asio::execution::context);
  const Url& peer = target.proxy ? *target.proxy : target.url;
  const Phase connect_phase = target.proxy ? Phase::kProxy : Phase::kConnect;

  auto connection = std::make_shared<Connection>();
  connection->context = &context;
  connection->pool_key = target.pool_key();
  asio::use_service<ConnectionAnchor>(context).track(connection);

  asio::ip::tcp::resolver resolver(executor);
  error_code error;
  auto endpoints = co_await resolver.async_resolve(peer.host, std::to_string(peer.port),
                                                   asio::redirect_error(use_awaitable, error));
  if (error) {
    fail(connect_phase, error, describe(peer));
  }
  auto tcp = std::make_unique<TcpStream>(executor);
  timeout ? tcp->expires_after(*timeout) : tcp->expires_never();
  co_await tcp->async_connect(endpoints, asio::redirect_error(use_awaitable, error));
  if (error) {
    fail(connect_phase, error, describe(peer));
  }
  tcp->socket().set_option(asio::ip::tcp::no_delay(true), error);

  if (target.tunnel()) {
    co_await open_tunnel(*tcp, connection->buffer, target, timeout);
  }
  if (!target.url.is_tls()) {
    connection->tcp = std::move(tcp);
    co_return connection;
  }

  auto tls_context = state.tls_context();
  auto tls = std::make_unique<TlsStream>(std::move(*tcp), tls_context->native());
  if (!is_ip_literal(target.url.host) &&
      !SSL_set_tlsext_host_name(tls->native_handle(), target.url.host.c_str())) {
    throw transport_error(class_path::kConnectError,
                          "Could not set the TLS server name for " + describe(target.url));
  }
  tls->set_verify_mode(asio::ssl::verify_peer);
  tls->set_verify_callback(asio::ssl::host_name_verification(target.url.host));
  timeout ? beast::get_lowest_layer(*tls).expires_after(*timeout)
          : beast::get_lowest_layer(*tls).expires_never();
  co_await tls->async_handshake(asio::ssl::stream_base::client,
                                asio::redirect_error(use_awaitable, error));
  if (error) {
    if (error == asio::error::operation_aborted) {
      throw boost::system::system_error(error);
    }
    throw transport_error(
        is_timeout(error) ? class_path::kConnectTimeout : class_path::kConnectError,
        "TLS handshake with " + describe(target.url) + " failed: " + error.message());
  }
  connection->tls = std::move(tls);
  co_return connection;
}

bhttp::request<bhttp::string_body> build_message(const ClientOptions& options, const Target& target,
                                                 const std::string& method, const Headers& headers,
                                                 const EncodedBody& body) {
  bhttp::request<bhttp::string_body> message;
  message.method_string(method);
  message.target(target.forward() ? target.url.str() : target.url.target);
  message.version(11);
  message.set(bhttp::field::host, target.url.authority());
  for (const auto& [name, value] : options.default_headers) {
    if (!headers.contains(name)) {
      message.insert(name, value);
    }
  }
  const bool has_body =
      !body.data.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (!body.content_type.empty() && !headers.contains("content-type")) {
    message.set(bhttp::field::content_type, body.content_type);
  }
  if (!target.url.username.empty() && !headers.contains("authorization")) {
    message.set(
        bhttp::field::authorization,
        "Basic " + morv_core::base64_encode(target.url.username + ":" + target.url.password));
  }
  if (target.forward()) {
    if (auto credentials = proxy_authorization(*target.proxy)) {
      message.set(bhttp::field::proxy_authorization, *credentials);
    }
  }
  for (const auto& [name, value] : headers) {
    if (morv_core::iequals(name, "host") || morv_core::iequals(name, "content-length") ||
        morv_core::iequals(name, "transfer-encoding")) {
      continue;  // framing belongs to the client
    }
    message.insert(name, value);
  }
  message.body() = body.data;
  if (has_body) {
    message.prepare_payload();
  }
  return message;
}

Headers copy_headers(const bhttp::response_header<>& head) {
  Headers headers;
  for (const auto& field : head) {
    headers.add(std::string(field.name_string()), std::string(field.value()));
  }
  return headers;
}

using Parser = bhttp::response_parser<bhttp::buffer_body>;

// Reads a response body as it arrives and hands the connection back to the
// pool once the body has ended with the connection still usable.
class BodySource final : public ByteSource {
 public:
  BodySource(std::weak_ptr<State> state, std::shared_ptr<Connection> connection,
             std::unique_ptr<Parser> parser, std::optional<std::chrono::milliseconds> timeout,
             std::string where)
      : state_(std::move(state)),
        connection_(std::move(connection)),
        parser_(std::move(parser)),
        timeout_(timeout),
        where_(std::move(where)) {
    if (parser_->is_done()) {
      finish();
    }
  }

  ~BodySource() override { close(); }

  awaitable<std::optional<std::string>> next() override {
    if (!connection_) {
      co_return std::nullopt;
    }
    if (!chunk_) {
      chunk_.reset(new char[kChunkSize]);  // left uninitialised: the parser fills it
    }
    while (!parser_->is_done()) {
      auto& body = parser_->get().body();
      body.data = chunk_.get();
      body.size = kChunkSize;
      error_code error;
      connection_->set_deadline(timeout_);
      if (connection_->tls) {
        co_await bhttp::async_read_some(*connection_->tls, connection_->buffer, *parser_,
                                        asio::redirect_error(use_awaitable, error));
      } else if (connection_->tcp) {
        co_await bhttp::async_read_some(*connection_->tcp, connection_->buffer, *parser_,
                                        asio::redirect_error(use_awaitable, error));
      } else {
        error = asio::error::operation_aborted;
      }
      if (error == bhttp::error::need_buffer) {
        error = {};
      }
      if (error && is_peer_close(error)) {
        // Over TLS a peer that closes without close_notify reports a
        // truncated stream: the end of a body read to EOF, a cut otherwise.
        if (parser_->need_eof()) {
          error = {};
          parser_->put_eof(error);
        } else {
          error = bhttp::error::partial_message;
        }
      }
      if (error) {
        abandon();
        fail(Phase::kRead, error, where_);
      }
      const auto got = kChunkSize - parser_->get().body().size;
      if (got > 0) {
        std::string chunk(chunk_.get(), got);
        if (parser_->is_done()) {
          finish();
        }
        co_return chunk;
      }
    }
    finish();
    co_return std::nullopt;
  }

  void close() noexcept override { abandon(); }

 private:
  static constexpr std::size_t kChunkSize = 16 * 1024;

  void finish() {
    if (!connection_) {
      return;
    }
    auto connection = std::move(connection_);
    connection_.reset();
    auto state = state_.lock();
    if (state && parser_->keep_alive()) {
      connection->set_deadline(std::nullopt);
      state->put_idle(std::move(connection));
    } else {
      connection->close();
    }
  }

  void abandon() noexcept {
    if (connection_) {
      connection_->close();
      connection_.reset();
    }
  }

  std::weak_ptr<State> state_;
  std::shared_ptr<Connection> connection_;
  std::unique_ptr<Parser> parser_;
  std::optional<std::chrono::milliseconds> timeout_;
  std::string where_;
  std::unique_ptr<char[]> chunk_;
};

struct Exchange {
  std::shared_ptr<Connection> connection;
  std::unique_ptr<Parser> parser;
};

// One request on one connection (a pooled one when possible), up to the
// response head. A pooled connection that turns out closed by the peer before
// any response byte is replaced by a fresh one, once.
awaitable<Exchange> exchange(std::shared_ptr<State> state, const Target& target,
                             bhttp::request<bhttp::string_body>& message, bool head_request,
                             const std::optional<std::chrono::milliseconds>& timeout) {
  auto executor = co_await asio::this_coro::executor;
  auto* context = &asio::query(executor, asio::execution::context);
  const std::string where = describe(target.url);
  for (int attempt = 0;; ++attempt) {
    std::shared_ptr<Connection> connection;
    if (attempt == 0) {
      connection = state->take_idle(target.pool_key(), context);
    }
    if (!connection) {
      connection = co_await connect(*state, target, timeout);
    }
    const bool reused = connection->reused;
    error_code error;
    connection->set_deadline(timeout);
    if (connection->tls) {
      co_await bhttp::async_write(*connection->tls, message,
                                  asio::redirect_error(use_awaitable, error));
    } else {
      co_await bhttp::async_write(*connection->tcp, message,
                                  asio::redirect_error(use_awaitable, error));
    }
    if (error) {
      connection->close();
      if (reused && (is_reset(error) || is_peer_close(error))) {
        continue;
      }
      fail(Phase::kWrite, error, where);
    }
    auto parser = std::make_unique<Parser>();
    parser->header_limit(64 * 1024);
    parser->body_limit(state->options.max_body_bytes);
    if (head_request) {
      parser->skip(true);
    }
    connection->set_deadline(timeout);
    if (connection->tls) {
      co_await bhttp::async_read_header(*connection->tls, connection->buffer, *parser,
                                        asio::redirect_error(use_awaitable, error));
    } else {
      co_await bhttp::async_read_header(*connection->tcp, connection->buffer, *parser,
                                        asio::redirect_error(use_awaitable, error));
    }
    // Interim 1xx answers (other than a protocol switch) precede the real one.
    while (!error && parser->get().result_int() >= 100 && parser->get().result_int() < 200 &&
           parser->get().result_int() != 101) {
      parser = std::make_unique<Parser>();
      parser->header_limit(64 * 1024);
      parser->body_limit(state->options.max_body_bytes);
      if (head_request) {
        parser->skip(true);
      }
      connection->set_deadline(timeout);
      if (connection->tls) {
        co_await bhttp::async_read_header(*connection->tls, connection->buffer, *parser,
                                          asio::redirect_error(use_awaitable, error));
      } else {
        co_await bhttp::async_read_header(*connection->tcp, connection->buffer, *parser,
                                          asio::redirect_error(use_awaitable, error));
      }
    }
    if (error) {
      connection->close();
      if (reused && !parser->got_some() && (is_reset(error) || is_peer_close(error))) {
        continue;
      }
      fail(Phase::kRead, error, where);
    }
    co_return Exchange{std::move(connection), std::move(parser)};
  }
}

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What a redirect turns the method into: 303 asks for a GET (a HEAD stays a
// HEAD), and 301/302 after a POST become a GET, as browsers do.
std::string redirected_method(const std::string& method, int status) {
  if (status == 303 && method != "HEAD") {
    return "GET";
  }
  if ((status == 301 || status == 302) && method == "POST") {
    return "GET";
  }
  return method;
}

awaitable<StreamingResponse> run_request(std::shared_ptr<State> state, HttpRequest request) {
  Url url = Url::parse(append_query(request.url, request.query));
  for (const auto& [name, value] : request.headers) {
    validate_header(name, value);
  }
  {
    std::lock_guard lock(state->mutex);
    if (state->closed) {
      throw morv_core::RuntimeError("Cannot send a request, as the client has been closed.");
    }
  }
  const auto timeout = request.timeout ? request.timeout : state->options.timeout;
  std::string method = request.method;
  EncodedBody body = encode_body(request.body);
  Headers headers = request.headers;

  for (int hops = 0;; ++hops) {
    Target target{url, state->proxy.proxy_for(url)};
    auto message = build_message(state->options, target, method, headers, body);
    auto [connection, parser] =
        co_await exchange(state, target, message, method == "HEAD", timeout);
    const int status = static_cast<int>(parser->get().result_int());
    auto location = parser->get().find(bhttp::field::location);

    if (request.follow_redirects && is_redirect_status(status) && location != parser->get().end()) {
      const std::string next = resolve_location(url.str(), location->value());
      // The body of a redirect is not wanted; read a small one so the
      // connection can be reused, give up on a large or broken one.
      {
        ByteStream stream(std::make_unique<BodySource>(state, std::move(connection),
                                                       std::move(parser), timeout, describe(url)));
        std::exception_ptr failure;
        try {
          std::size_t drained = 0;
          while (auto chunk = co_await stream.next()) {
            drained += chunk->size();
            if (drained > 64 * 1024) {
              break;
            }
          }
        } catch (...) {
          failure = std::current_exception();
        }
        if (failure && morv_core::is_cancellation(failure)) {
          std::rethrow_exception(failure);
        }
      }
      if (hops + 1 > request.max_redirects) {
        throw transport_error(class_path::kTooManyRedirects, "Exceeded maximum allowed redirects.");
      }
      Url next_url = Url::parse(next);
      if (request.redirect_check) {
        request.redirect_check(next);
      }
      if (next_url.origin() != url.origin()) {
        // Credentials were meant for the first origin only.
        headers.remove("authorization");
      }
      const std::string next_method = redirected_method(method, status);
      if (next_method != method && next_method == "GET") {
        body = EncodedBody{};
        headers.remove("content-type");
      }
      method = next_method;
      url = std::move(next_url);
      continue;
    }

    StreamingResponse response;
    response.status = status;
    response.reason = std::string(parser->get().reason());
    response.headers = copy_headers(parser->get().base());
    response.url = url.str();
    response.body = ByteStream(std::make_unique<BodySource>(
        state, std::move(connection), std::move(parser), timeout, describe(url)));
    co_return response;
  }
}

}  // namespace

awaitable<void> StreamingResponse::raise_for_status() {
  if (status < 400) {
    co_return;
  }
  auto full = co_await read_all();
  full.raise_for_status();
}

awaitable<HttpResponse> StreamingResponse::read_all() {
  HttpResponse response;
  response.body = co_await body.read_all();
  response.status = status;
  response.reason = std::move(reason);
  response.headers = std::move(headers);
  response.url = std::move(url);
  co_return response;
}

HttpClient::HttpClient(ClientOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  if (state_->options.proxy) {
    state_->proxy = *state_->options.proxy;
  } else if (state_->options.trust_env) {
    state_->proxy = ProxySettings::from_env();
  }
}

HttpClient::~HttpClient() {
  close();
}

awaitable<HttpResponse> HttpClient::send(HttpRequest request) {
  if (!state_) {
    throw morv_core::RuntimeError("Cannot send a request, as the client has been closed.");
  }
  auto streaming = co_await run_request(state_, std::move(request));
  co_return co_await streaming.read_all();
}

awaitable<StreamingResponse> HttpClient::open_stream(HttpRequest request) {
  if (!state_) {
    throw morv_core::RuntimeError("Cannot send a request, as the client has been closed.");
  }
  co_return co_await run_request(state_, std::move(request));
}

void HttpClient::close() noexcept {
  if (state_) {
    state_->close_all();
  }
}

bool HttpClient::is_closed() const noexcept {
  if (!state_) {
    return true;
  }
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

std::size_t HttpClient::idle_connections() const {
  if (!state_) {
    return 0;
  }
  std::lock_guard lock(state_->mutex);
  std::size_t count = 0;
  for (const auto& [key, queue] : state_->idle) {
    count += queue.size();
  }
  return count;
}

const ClientOptions& HttpClient::options() const noexcept {
  static const ClientOptions kMovedFrom;
  return state_ ? state_->options : kMovedFrom;
}

}  // namespace platform::http
