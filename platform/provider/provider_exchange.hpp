// The two exchanges every provider client makes over `http::HttpClient`, with the
// failures turned into the provider's own errors.
//
//   const provider::ProviderErrors kErrors{&status_error, &from_transport_error,
//                                      &connection_error};
//   http::HttpResponse ok = co_await provider::send_checked(client, request, kErrors);
//   http::ByteStream body = co_await provider::open_checked(client, request, kErrors,
//                                                       "a streamed response");
//
// A transport failure ("httpx.*") becomes `transport(...)`, a 4xx/5xx answer
// `status(...)`; any other raised error passes unchanged. `open_checked` hands
// out the body of a 2xx answer as it arrives; a non-2xx answer that is not an
// error status (a 1xx or 3xx) is a `connection(...)` error naming `what`.
//
// `ProviderHttp` is the HTTP client one provider client sends through: the
// caller's, which it never closes, or one of its own, closed with it.
//
//   provider::ProviderHttp http(options.http_client, options.timeout);
//   Json body = co_await http.send_json(std::move(request), kErrors);
//   http.close();   // later exchanges raise morv_core::RuntimeError
//
// A provider whose client library keeps the transport's "httpx.*" errors
// leaves `transport` unset. One whose library knows no connection error
// leaves `connection` unset: every answer outside 2xx, of either exchange, is
// then its `status(...)` error.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "platform/http/byte_stream.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/raw_provider_error.hpp"

namespace platform::http {
class HttpClient;
}  // namespace platform::http

namespace platform::provider {

struct ProviderErrors {
  RawProviderError (*status)(const http::HttpResponse& response);
  RawProviderError (*transport)(const RawProviderError& failure) = nullptr;
  RawProviderError (*connection)(std::string message) = nullptr;
};

// Sends `request` and returns the whole answer; raises for an error status.
boost::asio::awaitable<http::HttpResponse> send_checked(http::HttpClient& client,
                                                        http::HttpRequest request,
                                                        const ProviderErrors& errors);

// Sends `request` and returns the body of a 2xx answer as it arrives.
boost::asio::awaitable<http::ByteStream> open_checked(http::HttpClient& client,
                                                      http::HttpRequest request,
                                                      const ProviderErrors& errors,
                                                      std::string_view what);

class ProviderHttp {
 public:
  // `caller_owned` when given; otherwise a client of its own whose network
  // steps `timeout` bounds (none: not bounded).
  ProviderHttp(std::shared_ptr<http::HttpClient> caller_owned,
               std::optional<std::chrono::milliseconds> timeout);

  // `send_checked`, `open_checked` and `send_checked` with the body parsed
  // depth-checked (an empty body reads as an empty object).
  boost::asio::awaitable<http::HttpResponse> send(http::HttpRequest request,
                                                  const ProviderErrors& errors);
  boost::asio::awaitable<http::ByteStream> open(http::HttpRequest request,
                                                const ProviderErrors& errors,
                                                std::string_view what);
  boost::asio::awaitable<morv_core::Json> send_json(http::HttpRequest request,
                                                    const ProviderErrors& errors);

  // Raises morv_core::RuntimeError with `http::kClientClosedMessage` once closed.
  void require_open() const;
  const std::shared_ptr<http::HttpClient>& client() const noexcept { return http_; }
  // Closes its own client; a caller's is left open.
  void close() noexcept;
  bool is_closed() const noexcept { return closed_; }

 private:
  bool owns_http_;
  std::shared_ptr<http::HttpClient> http_;
  bool closed_ = false;
};

}  // namespace platform::provider
