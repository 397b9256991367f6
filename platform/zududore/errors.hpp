// The errors of the ZuduDore client, as `platform::RawProviderError`s.
//
// Callers classify a failure by the class path the vendor's SDK would raise
// and by its attributes, which the ZuduDore error strategy reads:
//
//  HTTP 400-499                  "zududore_sdk._core.errors.ZuduDoreAPIStatusError"
//  HTTP 500 and above            "zududore_sdk._core.errors.ZuduDoreInternalServerError"
//  a step out of time            "zududore_sdk._core.errors.ZuduDoreAPITimeoutError"
//  connect, send or read failed  "zududore_sdk._core.errors.ZuduDoreAPIConnectionError"
//  a 2xx body that is not a JSON object
//                                "zududore_sdk._core.errors.ZuduDoreAPIResponseValidationError"
//
// A status error carries the integer attribute `status`, the response
// headers, the body text and the body parsed (`body`, where OpenRouter puts
// its "limit_source"); its message is "Error code: <status> - <body>".
// Nothing here holds the API key.
#pragma once

#include <string>
#include <string_view>

#include "platform/raw_provider_error.hpp"

namespace platform::http {
struct HttpResponse;
}

namespace platform::zududore {

namespace class_path {
inline constexpr std::string_view kAPIStatusError =
    "zududore_sdk._core.errors.ZuduDoreAPIStatusError";
inline constexpr std::string_view kInternalServerError =
    "zududore_sdk._core.errors.ZuduDoreInternalServerError";
inline constexpr std::string_view kAPITimeoutError =
    "zududore_sdk._core.errors.ZuduDoreAPITimeoutError";
inline constexpr std::string_view kAPIConnectionError =
    "zududore_sdk._core.errors.ZuduDoreAPIConnectionError";
inline constexpr std::string_view kAPIResponseValidationError =
    "zududore_sdk._core.errors.ZuduDoreAPIResponseValidationError";
}  // namespace class_path

// The status error for a response of 400 or more.
RawProviderError status_error(const http::HttpResponse& response);
// "Connection error." unless given.
RawProviderError connection_error(std::string message = "Connection error.");
// A transport failure of the HTTP layer: any "httpx.*Timeout" becomes the
// timeout error, every other one the connection error.
RawProviderError from_transport_error(const RawProviderError& transport);
// A 2xx answer whose body the client cannot read as a response.
RawProviderError response_validation_error(std::string message);

}  // namespace platform::zududore
