// The errors of the OpenAI client, as `platform::RawProviderError`s.
//
// Callers classify a failure by the class path the OpenAI client library would
// have raised, so every failure of this layer carries one of these:
//
//  HTTP 400 / 401 / 403 / 404 / 409 / 422 / 429   "openai.BadRequestError",
//       "openai.AuthenticationError", "openai.PermissionDeniedError",
//       "openai.NotFoundError", "openai.ConflictError",
//       "openai.UnprocessableEntityError", "openai.RateLimitError"
//  HTTP 500 and above                              "openai.InternalServerError"
//  any other status of 400 or more                 "openai.APIStatusError"
//  a step of the request out of time               "openai.APITimeoutError"
//  connect, send or read failed; stream cut        "openai.APIConnectionError"
//  an error object inside a stream event           "openai.APIError"
//  the client cannot be built (no API key)         "openai.OpenAIError"
//
// A status error carries the status code, the response headers, the body text,
// the body's "error" object (or the whole body when it has none) as `body`, and
// the error's "code" as `code`; its message is "Error code: <status> - <body>",
// the body printed as the client library prints it.
#pragma once

#include <string>
#include <string_view>

#include "platform/raw_provider_error.hpp"

namespace platform::http {
struct HttpResponse;
}

namespace platform::openai {

namespace class_path {
inline constexpr std::string_view kOpenAIError = "openai.OpenAIError";
inline constexpr std::string_view kAPIError = "openai.APIError";
inline constexpr std::string_view kAPIStatusError = "openai.APIStatusError";
inline constexpr std::string_view kAPIConnectionError = "openai.APIConnectionError";
inline constexpr std::string_view kAPITimeoutError = "openai.APITimeoutError";
inline constexpr std::string_view kBadRequestError = "openai.BadRequestError";
inline constexpr std::string_view kAuthenticationError = "openai.AuthenticationError";
inline constexpr std::string_view kPermissionDeniedError = "openai.PermissionDeniedError";
inline constexpr std::string_view kNotFoundError = "openai.NotFoundError";
inline constexpr std::string_view kConflictError = "openai.ConflictError";
inline constexpr std::string_view kUnprocessableEntityError = "openai.UnprocessableEntityError";
inline constexpr std::string_view kRateLimitError = "openai.RateLimitError";
inline constexpr std::string_view kInternalServerError = "openai.InternalServerError";
}  // namespace class_path

// The class path for an HTTP status of 400 or more.
std::string_view status_class_path(int status);

// The status error for a response of 400 or more.
RawProviderError status_error(const http::HttpResponse& response);

// "openai.APIConnectionError" (message "Connection error." unless given).
RawProviderError connection_error(std::string message = "Connection error.");

// "openai.APITimeoutError" with the message "Request timed out.".
RawProviderError timeout_error();

// A transport failure of the HTTP layer in the client library's terms: any
// "httpx.*Timeout" becomes the timeout error, every other one the connection
// error; the HTTP layer's message stays available as the body text.
RawProviderError from_transport_error(const RawProviderError& transport);

// The error an SSE event reports with a top-level "error" object.
RawProviderError stream_error(const morv_core::Json& error);

}  // namespace platform::openai
