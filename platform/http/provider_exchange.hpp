// The two exchanges every provider client makes over `HttpClient`, with the
// failures turned into the provider's own errors.
//
//   const http::ProviderErrors kErrors{&status_error, &from_transport_error,
//                                      &connection_error};
//   http::HttpResponse ok = co_await http::send_checked(client, request, kErrors);
//   http::ByteStream body = co_await http::open_checked(client, request, kErrors,
//                                                       "a streamed response");
//
// A transport failure ("httpx.*") becomes `transport(...)`, a 4xx/5xx answer
// `status(...)`; any other raised error passes unchanged. `open_checked` hands
// out the body of a 2xx answer as it arrives; a non-2xx answer that is not an
// error status (a 1xx or 3xx) is a `connection(...)` error naming `what`.
//
// A provider whose client library keeps the transport's "httpx.*" errors
// leaves `transport` unset. One whose library knows no connection error
// leaves `connection` unset: every answer outside 2xx, of either exchange, is
// then its `status(...)` error.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "platform/http/byte_stream.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/raw_provider_error.hpp"

namespace platform::http {

class HttpClient;

struct ProviderErrors {
  RawProviderError (*status)(const HttpResponse& response);
  RawProviderError (*transport)(const RawProviderError& failure) = nullptr;
  RawProviderError (*connection)(std::string message) = nullptr;
};

// Sends `request` and returns the whole answer; raises for an error status.
boost::asio::awaitable<HttpResponse> send_checked(HttpClient& client, HttpRequest request,
                                                  const ProviderErrors& errors);

// Sends `request` and returns the body of a 2xx answer as it arrives.
boost::asio::awaitable<ByteStream> open_checked(HttpClient& client, HttpRequest request,
                                                const ProviderErrors& errors,
                                                std::string_view what);

}  // namespace platform::http
