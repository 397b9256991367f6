#include "platform/http/http_client.hpp"

#include <boost/beast/http/field.hpp>
#include <iterator>

#include "morv_core/errors.hpp"
#include "platform/http/client_closed.hpp"
#include "platform/http/internal/body_source.hpp"
#include "platform/http/internal/client_state.hpp"
#include "platform/http/internal/exchange.hpp"
#include "platform/http/internal/request_message.hpp"
#include "platform/http/transport_error.hpp"

namespace platform::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::awaitable;
using internal::RequestTarget;

namespace {

using State = internal::ClientState;
using internal::Exchange;
using internal::start_exchange;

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

ByteStream body_stream(State& state, Exchange exchange,
                       const std::shared_ptr<const RequestTarget>& target,
                       const std::optional<std::chrono::milliseconds>& timeout) {
  return ByteStream(
      std::make_unique<internal::BodySource>(state.pool, std::move(exchange.connection),
                                             std::move(exchange.parser), timeout, target),
      state.options.limits);
}

// The body of a redirect is not wanted; read a small one so the connection
// can be reused, give up on a large or broken one.
awaitable<void> discard(ByteStream stream) {
  // A redirect body worth keeping the connection for is a short HTML note.
  constexpr std::size_t kMaxDrained = 64 * 1024;
  std::exception_ptr failure;
  try {
    std::size_t drained = 0;
    while (auto chunk = co_await stream.next()) {
      drained += chunk->size();
      if (drained > kMaxDrained) {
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

// The response handed out for the exchange's head; its body is read as the
// caller asks.
StreamingResponse streaming_response(State& state, Exchange exchange,
                                     const std::shared_ptr<const RequestTarget>& target,
                                     std::optional<std::chrono::milliseconds> timeout) {
  const auto& head = exchange.parser->get();
  StreamingResponse response;
  response.status = static_cast<int>(head.result_int());
  response.reason = std::string(head.reason());
  response.headers.reserve(static_cast<std::size_t>(std::distance(head.begin(), head.end())));
  for (const auto& field : head) {
    response.headers.add(std::string(field.name_string()), std::string(field.value()));
  }
  response.url = target->location;
  response.body = body_stream(state, std::move(exchange), target, timeout);
  return response;
}

// The location a redirecting head points to; nothing when the exchange's
// answer is the response.
std::optional<std::string> redirect_location(const Exchange& exchange, const RequestTarget& target,
                                             bool follow_redirects) {
  const auto& head = exchange.parser->get();
  const auto location = head.find(bhttp::field::location);
  if (!follow_redirects || !is_redirect_status(static_cast<int>(head.result_int())) ||
      location == head.end()) {
    return std::nullopt;
  }
  return resolve_location(target.location, location->value());
}

// Turns the request towards `next`, as a client following a redirect does.
void follow_redirect(State& state, HttpRequest& request, EncodedBody& body, int status,
                     std::shared_ptr<const RequestTarget>& target, const std::string& next) {
  Url next_url = Url::parse(next);
  if (request.redirect_check) {
    request.redirect_check(next);
  }
  if (next_url.origin() != target->origin) {
    // Credentials were meant for the first origin only.
    request.headers.remove("authorization");
  }
  std::string next_method = redirected_method(request.method, status);
  if (next_method != request.method && next_method == "GET") {
    body = EncodedBody{};
    request.headers.remove("content-type");
  }
  request.method = std::move(next_method);
  // The first URL is the caller's; a hop a server chose may be held to a
  // stricter policy than the client's.
  auto proxy = state.proxy.proxy_for(next_url);
  target = std::make_shared<const RequestTarget>(std::move(next_url), std::move(proxy),
                                                 request.redirect_address_policy
                                                     ? &request.redirect_address_policy
                                                     : &state.options.address_policy);
}

// Kept small: every local that lives across a wait is in the coroutine's
// frame, and a frame above about 1 KiB misses the allocators' per-thread
// caches on every call. Work between the waits is in the plain functions
// above.
awaitable<StreamingResponse> run_request(std::shared_ptr<State> state, HttpRequest request) {
  const bool defaults_passed = state->default_headers_passed.load(std::memory_order_acquire);
  internal::validate_request(request.method, request.headers,
                             defaults_passed ? nullptr : &state->options.default_headers);
  state->default_headers_passed.store(true, std::memory_order_release);
  std::shared_ptr<const RequestTarget> target = state->first_target(request.url, request.query);
  state->ensure_open();
  const auto timeout = request.timeout ? request.timeout : state->options.timeout;
  EncodedBody body = encode_body(std::move(request.body));

  for (int hops = 0;; ++hops) {
    auto message = internal::build_message(*target, request.method, request.headers,
                                           state->options.default_headers, body);
    Exchange exchange =
        co_await start_exchange(*state, *target, message, request.method == "HEAD", timeout);
    std::optional<std::string> next =
        redirect_location(exchange, *target, request.follow_redirects);
    if (!next) {
      co_return streaming_response(*state, std::move(exchange), target, timeout);
    }
    const int status = static_cast<int>(exchange.parser->get().result_int());
    co_await discard(body_stream(*state, std::move(exchange), target, timeout));
    if (hops + 1 > request.max_redirects) {
      throw transport_error(class_path::kTooManyRedirects, "Exceeded maximum allowed redirects.");
    }
    follow_redirect(*state, request, body, status, target, *next);
  }
}

}  // namespace

awaitable<void> StreamingResponse::raise_for_status() {
  if (is_success()) {
    co_return;
  }
  auto full = co_await read_all();
  full.raise_for_status();
}

namespace {

// The head fields of `streaming`, moved into a complete response.
HttpResponse take_head(StreamingResponse& streaming) {
  HttpResponse response;
  response.status = streaming.status;
  response.reason = std::move(streaming.reason);
  response.headers = std::move(streaming.headers);
  response.url = std::move(streaming.url);
  return response;
}

}  // namespace

awaitable<HttpResponse> StreamingResponse::read_all() {
  std::string all = co_await body.read_all();
  HttpResponse response = take_head(*this);
  response.body = std::move(all);
  co_return response;
}

HttpClient::HttpClient(ClientOptions options)
    : state_(std::make_shared<internal::ClientState>(std::move(options))) {}

HttpClient::~HttpClient() {
  close();
}

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

awaitable<HttpResponse> HttpClient::send(HttpRequest request) {
  if (!state_) {
    throw morv_core::RuntimeError(kClientClosedMessage);
  }
  // The body is read here rather than through `read_all`, a coroutine
  // frame less on every call. The exchange is made in a statement of its
  // own, so that its moved arguments are no temporaries held in this frame.
  auto exchange = run_request(state_, std::move(request));
  StreamingResponse streaming = co_await std::move(exchange);
  std::string body = co_await streaming.body.read_all();
  HttpResponse response = take_head(streaming);
  response.body = std::move(body);
  co_return response;
}

awaitable<StreamingResponse> HttpClient::open_stream(HttpRequest request) {
  if (!state_) {
    throw morv_core::RuntimeError(kClientClosedMessage);
  }
  co_return co_await run_request(state_, std::move(request));
}

void HttpClient::close() noexcept {
  if (state_) {
    state_->pool->close();
  }
}

bool HttpClient::is_closed() const noexcept {
  return !state_ || state_->pool->closed();
}

std::size_t HttpClient::idle_connections() const {
  return state_ ? state_->pool->idle_count() : 0;
}

const ClientOptions& HttpClient::options() const noexcept {
  static const ClientOptions kMovedFrom;
  return state_ ? state_->options : kMovedFrom;
}

}  // namespace platform::http
