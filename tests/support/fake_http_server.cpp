/*
 * Runs a scripted HTTP server whose replies a test sets up in advance. Constructing the server
 * runs start(), which binds a loopback port and runs an accept loop on its own thread, and each
 * accepted socket gets its own session coroutine. pick() chooses the reply for a request from the
 * route table, which the test's thread fills through route(). Both threads share the routes, the
 * recorded requests and the ended count under one mutex. stop() ends the thread before it destroys
 * the acceptor and the io_context.
 */
#include "tests/support/fake_http_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>

#include "tests/support/internal/fake_http_server_impl.hpp"
#include "tests/support/test_certificate.hpp"

namespace morv_test {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;

namespace {

// Returns -1 for a character that is no hex digit, so form_unescape can tell it from the digit 0.
int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Decodes in one pass, so a decoded character is not decoded again: "%2B" gives "+" and stays "+",
// while a bare "+" gives a space. For "%41" the digits give 4 * 16 + 1 = 65, which is "A".
std::string form_unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      // A "%" without two hex digits after it, as in "50%" or "%zz", is kept as it stands.
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// Splits before it decodes, so an escaped "&" or "=" stays inside its name or value. "a=1&&b"
// gives ("a", "1") and ("b", ""): the empty piece is skipped, and a missing "=" means an empty
// value.
std::vector<std::pair<std::string, std::string>> RecordedRequest::query_params() const {
  std::vector<std::pair<std::string, std::string>> params;
  std::size_t start = 0;
  while (start < query.size()) {
    auto end = query.find('&', start);
    if (end == std::string::npos) {
      end = query.size();
    }
    const std::string_view pair(query.data() + start, end - start);
    const auto equals = pair.find('=');
    if (!pair.empty()) {
      params.emplace_back(
          form_unescape(pair.substr(0, equals)),
          equals == std::string_view::npos ? "" : form_unescape(pair.substr(equals + 1)));
    }
    // At the last pair end is query.size(), so this moves start past it and ends the loop.
    start = end + 1;
  }
  return params;
}

Reply Reply::json(morv_core::Json body, int status) {
  Reply reply;
  reply.status = status;
  reply.body = body.dump();
  reply.headers.add("Content-Type", "application/json");
  return reply;
}

Reply Reply::text(std::string body, std::string content_type, int status) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers.add("Content-Type", std::move(content_type));
  return reply;
}

Reply Reply::with_status(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

Reply Reply::redirect(int status, std::string location) {
  Reply reply;
  reply.status = status;
  reply.headers.add("Location", std::move(location));
  return reply;
}

// The strings go in as given, with no event or line framing added, so each caller writes its own
// separators, such as the blank line that ends an SSE event.
Reply Reply::stream(std::vector<std::string> chunks, std::string content_type) {
  Reply reply;
  reply.chunked = true;
  reply.chunks = std::move(chunks);
  reply.headers.add("Content-Type", std::move(content_type));
  return reply;
}

Reply Reply::sse(std::vector<std::string> chunks) {
  return stream(std::move(chunks), "text/event-stream");
}

Reply Reply::json_lines(std::vector<std::string> chunks) {
  return stream(std::move(chunks), "application/jsonl");
}

Reply Reply::hang() {
  Reply reply;
  reply.action = Action::kHang;
  return reply;
}

Reply Reply::close_connection() {
  Reply reply;
  reply.action = Action::kClose;
  return reply;
}

Reply Reply::reset_connection() {
  Reply reply;
  reply.action = Action::kReset;
  return reply;
}

Reply Reply::raw_bytes(std::string bytes) {
  Reply reply;
  reply.action = Action::kRaw;
  reply.raw = std::move(bytes);
  return reply;
}

// Like the other chained setters, this changes the reply in place and returns a reference to it.
// On a temporary, that reference lasts only to the end of the full expression, so the reply must
// be copied there.
Reply& Reply::followed_by(std::string bytes) {
  trailing = std::move(bytes);
  return *this;
}

Reply& Reply::with_body_for_head() {
  body_for_head = true;
  return *this;
}

Reply& Reply::header(std::string name, std::string value) {
  headers.add(std::move(name), std::move(value));
  return *this;
}

Reply& Reply::cut() {
  cut_stream = true;
  return *this;
}

Reply& Reply::closing() {
  close_after = true;
  return *this;
}

Reply& Reply::then_drop() {
  drop_after = true;
  return *this;
}

Reply& Reply::after(std::chrono::milliseconds wait) {
  delay = wait;
  return *this;
}

// Finishes the TLS setup and the listening socket before the thread starts, so the port is known
// and clients can connect as soon as the constructor returns.
void FakeHttpServer::Impl::start() {
  if (options.tls) {
    auto certificate = TestCertificate::self_signed(options.certificate_hosts);
    certificate_pem = certificate.certificate_pem;
    tls.emplace(asio::ssl::context::tls_server);
    tls->use_certificate_chain(asio::buffer(certificate.certificate_pem));
    tls->use_private_key(asio::buffer(certificate.private_key_pem), asio::ssl::context::pem);
  }
  // Port 0 asks the system for a free port; the number it chose is read back after the bind.
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
  port = acceptor.local_endpoint().port();
  // Queued before run() starts, because run() returns at once when the context has no work.
  asio::co_spawn(*context, accept_loop(), asio::detached);
  thread = std::thread([this] { context->run(); });
}

// A second call finds no context and does nothing, so a test may call stop() before the destructor
// does. It joins the server thread, so it must not be called on that thread.
void FakeHttpServer::Impl::stop() {
  if (!context) {
    return;
  }
  context->stop();
  if (thread.joinable()) {
    thread.join();
  }
  // The acceptor is tied to the context, so it goes first, and both go only after the thread that
  // used them has ended.
  acceptor_storage.reset();
  context.reset();
}

awaitable<void> FakeHttpServer::Impl::accept_loop() {
  for (;;) {
    error_code error;
    auto socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, error));
    if (error) {
      // A cancelled or closed acceptor ends the loop. After other errors the loop goes on, so one
      // failed accept does not stop the server.
      if (error == asio::error::operation_aborted || !acceptor.is_open()) {
        co_return;
      }
      continue;
    }
    const std::size_t id = ++accepts;
    asio::co_spawn(acceptor.get_executor(), session(std::move(socket), id), asio::detached);
  }
}

awaitable<void> FakeHttpServer::Impl::session(asio::ip::tcp::socket socket, std::size_t id) {
  try {
    if (tls) {
      co_await serve_tls(std::move(socket), id);
    } else {
      co_await serve_plain(std::move(socket), id);
    }
  } catch (const std::exception&) {
    // A client that goes away mid-exchange ends its session; nothing to report.
  }
  {
    // A normal end and a caught exception both count. Changing the count under the mutex keeps
    // wait_for_closed() from missing the notification between its check and its sleep.
    std::lock_guard lock(mutex);
    ++ended;
  }
  session_ended.notify_all();
}

// Looks the route up by method and path without the query, so "GET /a?x=1" uses the route "GET
// /a". A handler takes precedence over a sequence.
Reply FakeHttpServer::Impl::pick(const RecordedRequest& request) {
  std::lock_guard lock(mutex);
  auto it = routes.find(request.method + " " + request.path);
  if (it == routes.end()) {
    return Reply::json({{"error", "no route for " + request.method + " " + request.path}}, 404);
  }
  auto& route = it->second;
  if (route.handler) {
    auto handler = route.handler;
    return handler(request);
  }
  // With two replies, successive requests get indexes 0, 1, 1 and so on. The subtraction relies on
  // a non-empty sequence, which route() checks for.
  const auto index = std::min(route.served, route.sequence.size() - 1);
  ++route.served;
  return route.sequence[index];
}

FakeHttpServer::FakeHttpServer() : FakeHttpServer(Options{}) {}

FakeHttpServer::FakeHttpServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->start();
}

FakeHttpServer::~FakeHttpServer() {
  stop();
}

void FakeHttpServer::route(std::string method, std::string path, Reply reply) {
  route(std::move(method), std::move(path), std::vector<Reply>{std::move(reply)});
}

// Setting the same method and path again replaces the route and starts its sequence from the first
// reply.
void FakeHttpServer::route(std::string method, std::string path, std::vector<Reply> sequence) {
  if (sequence.empty()) {
    throw std::invalid_argument("a route needs at least one reply");
  }
  std::lock_guard lock(impl_->mutex);
  impl_->routes[method + " " + path] = internal::Route{std::move(sequence), 0, {}};
}

void FakeHttpServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[method + " " + path] = internal::Route{{}, 0, std::move(handler)};
}

std::uint16_t FakeHttpServer::port() const {
  return impl_->port;
}

std::string FakeHttpServer::base_url() const {
  return std::string(impl_->options.tls ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->port);
}

std::string FakeHttpServer::url(const std::string& path) const {
  return base_url() + path;
}

const std::string& FakeHttpServer::certificate_pem() const {
  return impl_->certificate_pem;
}

// Returns a copy, because the server thread may add requests while the caller reads.
std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

RecordedRequest FakeHttpServer::last_request() const {
  std::lock_guard lock(impl_->mutex);
  if (impl_->requests.empty()) {
    throw std::logic_error("the fake server has received no request");
  }
  return impl_->requests.back();
}

std::size_t FakeHttpServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

std::size_t FakeHttpServer::accept_count() const {
  return impl_->accepts.load();
}

std::size_t FakeHttpServer::closed_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ended;
}

// Counts from the server's start, not from this call: after two ended connections, a count of 2
// returns true at once. The wait releases the mutex, so sessions can record their end meanwhile.
bool FakeHttpServer::wait_for_closed(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->session_ended.wait_for(lock, limit, [&] { return impl_->ended >= count; });
}

void FakeHttpServer::stop() {
  impl_->stop();
}

}  // namespace morv_test
