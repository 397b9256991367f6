#include "platform/http/provider_exchange.hpp"

#include <optional>
#include <utility>

#include "platform/http/http_client.hpp"

namespace platform::http {

namespace {

// Failures of the HTTP layer itself carry "httpx.*" class paths.
bool is_transport_failure(const RawProviderError& error) {
  return error.class_path().starts_with("httpx.");
}

// Called from the handler of `error`, which it rethrows untouched unless the
// provider names transport failures its own way.
[[noreturn]] void raise_translated(const RawProviderError& error, const ProviderErrors& errors) {
  if (errors.transport == nullptr || !is_transport_failure(error)) {
    throw;
  }
  throw errors.transport(error);
}

// Whether `response` is an answer the caller receives rather than an error.
bool is_accepted(const HttpResponse& response, const ProviderErrors& errors) {
  return errors.connection != nullptr ? !response.is_error() : response.is_success();
}

}  // namespace

boost::asio::awaitable<HttpResponse> send_checked(HttpClient& client, HttpRequest request,
                                                  const ProviderErrors& errors) {
  std::optional<HttpResponse> response;
  try {
    response = co_await client.send(std::move(request));
  } catch (const RawProviderError& error) {
    raise_translated(error, errors);
  }
  if (!is_accepted(*response, errors)) {
    throw errors.status(*response);
  }
  co_return std::move(*response);
}

boost::asio::awaitable<ByteStream> open_checked(HttpClient& client, HttpRequest request,
                                                const ProviderErrors& errors,
                                                std::string_view what) {
  std::optional<HttpResponse> failed;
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

}  // namespace platform::http
