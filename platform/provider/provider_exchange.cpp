#include "platform/provider/provider_exchange.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "morv_core/errors.hpp"
#include "platform/http/client_closed.hpp"
#include "platform/http/http_client.hpp"
#include "platform/json_reader.hpp"

namespace platform::provider {

namespace {

// Failures of the HTTP layer itself carry "httpx.*" class paths.
bool is_transport_failure(const RawProviderError& error) {
  return error.class_path().starts_with("httpx.");
}

// Called from the handler of `error`, which it rethrows untouched unless the
// provider names transport failures its own way. The transport's failure
// stays behind the provider's error as its cause: the provider's message is
// generic, the cause says which address failed and how.
[[noreturn]] void raise_translated(const RawProviderError& error, const ProviderErrors& errors) {
  if (errors.transport == nullptr || !is_transport_failure(error)) {
    throw;
  }
  std::throw_with_nested(errors.transport(error));
}

// Raises the status error of an answer the caller does not receive.
void check_accepted(const http::HttpResponse& response, const ProviderErrors& errors) {
  const bool accepted = errors.connection != nullptr ? !response.is_error() : response.is_success();
  if (!accepted) {
    throw errors.status(response);
  }
}

}  // namespace

boost::asio::awaitable<http::HttpResponse> send_checked(http::HttpClient& client,
                                                        http::HttpRequest request,
                                                        const ProviderErrors& errors) {
  // The exchange is made in a statement of its own, so that the moved
  // request it takes is no temporary held in this frame across the wait:
  // the frame stays small enough for the allocator's per-thread cache.
  auto exchange = client.send(std::move(request));
  std::optional<http::HttpResponse> response;
  try {
    response.emplace(co_await std::move(exchange));
  } catch (const RawProviderError& error) {
    raise_translated(error, errors);
  }
  check_accepted(*response, errors);
  co_return std::move(*response);
}

boost::asio::awaitable<http::ByteStream> open_checked(http::HttpClient& client,
                                                      http::HttpRequest request,
                                                      const ProviderErrors& errors,
                                                      std::string_view what) {
  std::optional<http::HttpResponse> failed;
  try {
    auto response = co_await client.open_stream(std::move(request));
    if (response.is_success()) {
      co_return std::move(response.body);
    }
    failed = co_await response.read_all();
  } catch (const RawProviderError& error) {
    raise_translated(error, errors);
  }
  if (failed->is_error() || errors.connection == nullptr) {
    throw errors.status(*failed);
  }
  throw errors.connection("Unexpected status " + std::to_string(failed->status) + " for " +
                          std::string(what) + ".");
}

namespace {

std::shared_ptr<http::HttpClient> own_client(std::optional<std::chrono::milliseconds> timeout) {
  http::ClientOptions options;
  options.timeout = timeout;
  return std::make_shared<http::HttpClient>(std::move(options));
}

}  // namespace

ProviderHttp::ProviderHttp(std::shared_ptr<http::HttpClient> caller_owned,
                           std::optional<std::chrono::milliseconds> timeout)
    : owns_http_(caller_owned == nullptr),
      http_(owns_http_ ? own_client(timeout) : std::move(caller_owned)) {}

// These two hand over the exchange's own awaitable rather than awaiting it in
// a frame of their own; a closed client raises from the call itself.
boost::asio::awaitable<http::HttpResponse> ProviderHttp::send(http::HttpRequest request,
                                                              const ProviderErrors& errors) {
  require_open();
  return send_checked(*http_, std::move(request), errors);
}

boost::asio::awaitable<http::ByteStream> ProviderHttp::open(http::HttpRequest request,
                                                            const ProviderErrors& errors,
                                                            std::string_view what) {
  require_open();
  return open_checked(*http_, std::move(request), errors, what);
}

boost::asio::awaitable<morv_core::Json> ProviderHttp::send_json(http::HttpRequest request,
                                                                const ProviderErrors& errors) {
  require_open();
  // `send_checked` written out here: a coroutine frame less on every call.
  std::optional<http::HttpResponse> response;
  try {
    response = co_await http_->send(std::move(request));
  } catch (const RawProviderError& error) {
    raise_translated(error, errors);
  }
  check_accepted(*response, errors);
  if (response->body.empty()) {
    co_return morv_core::Json::object();
  }
  co_return read_json(response->body);
}

void ProviderHttp::require_open() const {
  if (closed_) {
    throw morv_core::RuntimeError(http::kClientClosedMessage);
  }
}

void ProviderHttp::close() noexcept {
  if (closed_) {
    return;
  }
  closed_ = true;
  if (owns_http_) {
    http_->close();
  }
}

}  // namespace platform::provider
