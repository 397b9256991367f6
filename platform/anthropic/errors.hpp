// The errors of the Anthropic client, as `platform::RawProviderError`s.
//
// Callers classify a failure by the class path the Anthropic client library
// would have raised, so every failure of this layer carries one of these:
//
//  HTTP 400 / 401 / 403 / 404 / 409   "anthropic.BadRequestError",
//       "anthropic.AuthenticationError", "anthropic.PermissionDeniedError",
//       "anthropic.NotFoundError", "anthropic.ConflictError"
//  HTTP 413 / 422 / 429               "anthropic.RequestTooLargeError",
//       "anthropic.UnprocessableEntityError", "anthropic.RateLimitError"
//  HTTP 503 / 529                     "anthropic.ServiceUnavailableError",
//                                     "anthropic.OverloadedError"
//  any other status of 500 and above  "anthropic.InternalServerError"
//  any other status of 400 or more    "anthropic.APIStatusError"
//  a step of the request out of time  "anthropic.APITimeoutError"
//  connect, send or read failed       "anthropic.APIConnectionError"
//  an "error" event inside a stream   "anthropic.APIStatusError"
//
// A status error carries the status code, the response headers, the body
// text and the whole parsed body as `body` (the service's
// {"type": "error", "error": {"type", "message"}} object, whose inner "type"
// the error tables read); its message is "Error code: <status> - <body>", the
// body printed as the client library prints it.
#pragma once

#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "platform/raw_provider_error.hpp"

namespace platform::http {
struct HttpResponse;
}

namespace platform::anthropic {

namespace class_path {
inline constexpr std::string_view kAnthropicError = "anthropic.AnthropicError";
inline constexpr std::string_view kAPIStatusError = "anthropic.APIStatusError";
inline constexpr std::string_view kAPIConnectionError = "anthropic.APIConnectionError";
inline constexpr std::string_view kAPITimeoutError = "anthropic.APITimeoutError";
inline constexpr std::string_view kBadRequestError = "anthropic.BadRequestError";
inline constexpr std::string_view kAuthenticationError = "anthropic.AuthenticationError";
inline constexpr std::string_view kPermissionDeniedError = "anthropic.PermissionDeniedError";
inline constexpr std::string_view kNotFoundError = "anthropic.NotFoundError";
inline constexpr std::string_view kConflictError = "anthropic.ConflictError";
inline constexpr std::string_view kRequestTooLargeError = "anthropic.RequestTooLargeError";
inline constexpr std::string_view kUnprocessableEntityError = "anthropic.UnprocessableEntityError";
inline constexpr std::string_view kRateLimitError = "anthropic.RateLimitError";
inline constexpr std::string_view kServiceUnavailableError = "anthropic.ServiceUnavailableError";
inline constexpr std::string_view kOverloadedError = "anthropic.OverloadedError";
inline constexpr std::string_view kInternalServerError = "anthropic.InternalServerError";
}  // namespace class_path

// The class path for an HTTP status of 400 or more.
std::string_view status_class_path(int status);

// The status error for a response of 400 or more.
RawProviderError status_error(const http::HttpResponse& response);

// "anthropic.APIConnectionError" (message "Connection error." unless given).
RawProviderError connection_error(std::string message = "Connection error.");

// A transport failure of the HTTP layer in the client library's terms: any
// "httpx.*Timeout" becomes "anthropic.APITimeoutError", every other one the
// connection error; the HTTP layer's message stays available as the body text.
RawProviderError from_transport_error(const RawProviderError& transport);

// The error an "error" event of a stream reports; `body` is the event's data.
RawProviderError stream_error(const morv_core::Json& body);

}  // namespace platform::anthropic
