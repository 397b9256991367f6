// The errors of the Gen AI client, as `platform::RawProviderError`s.
//
// Callers classify a failure by its class path "google.genai.errors.<Name>"
// and by the integer HTTP status, which every status error carries as the
// "code" attribute (the Gen AI client library's `code`). The name comes from
// the "status" of Google's error body when it has one, else from the HTTP
// status:
//
//  INVALID_ARGUMENT / 400   "InvalidArgument"     UNAUTHENTICATED / 401  "Unauthenticated"
//  PERMISSION_DENIED / 403  "PermissionDenied"    NOT_FOUND / 404        "NotFound"
//  ABORTED / 409            "Aborted"             RESOURCE_EXHAUSTED     "ResourceExhausted"
//  429                      "TooManyRequests"     INTERNAL / 500         "InternalServerError"
//  502                      "BadGateway"          DEADLINE_EXCEEDED      "DeadlineExceeded"
//  504                      "GatewayTimeout"      also FAILED_PRECONDITION, OUT_OF_RANGE,
//                                                 ALREADY_EXISTS, DATA_LOSS by their names
//  any other 4xx / 5xx      "ClientError" / "ServerError"
//
// The message is "<status> <STATUS>. <error message>", as the client library
// prints its errors. Transport failures keep the HTTP layer's "httpx.*" paths.
//
// The OAuth token endpoint answers a refused assertion or account with 400
// or 401 and an OAuth error ("invalid_grant"): `token_error` reports those as
// "Unauthenticated", since the caller's credentials, not its request, failed.
#pragma once

#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "platform/raw_provider_error.hpp"

namespace platform::http {
struct HttpResponse;
}

namespace platform::google_genai {

namespace class_path {
inline constexpr std::string_view kAPIError = "google.genai.errors.APIError";
inline constexpr std::string_view kClientError = "google.genai.errors.ClientError";
inline constexpr std::string_view kServerError = "google.genai.errors.ServerError";
inline constexpr std::string_view kUnauthenticated = "google.genai.errors.Unauthenticated";
}  // namespace class_path

// The class path for an HTTP status of 400 or more and the body's status text
// (empty when the body has none).
std::string status_class_path(int status, std::string_view status_text = {});

// The status error for a Gen AI response of 400 or more.
RawProviderError status_error(const http::HttpResponse& response);

// The error of a failed exchange at the token endpoint.
RawProviderError token_error(const http::HttpResponse& response);

// The error object ({"code", "message", "status"}) the service sends inside
// a stream, classified as the status error of the same code would be.
RawProviderError in_stream_error(const morv_core::Json& error);

// A response that cannot be read as the API promises (class "APIError").
RawProviderError malformed_response_error(std::string message);

}  // namespace platform::google_genai
