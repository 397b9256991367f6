// The pieces the provider client layers build their errors from, so that the
// client libraries built on httpx read the same in every layer.
//
//   constexpr http::StatusClass kTable[] = {{400, "openai.BadRequestError"},
//                                           {429, "openai.RateLimitError"}};
//   std::string_view path = http::name_for_status(
//       status, kTable, "openai.InternalServerError", "openai.APIStatusError");
//   RawProviderErrorInfo info = http::status_error_info(response, path);
//   throw http::translated_transport_error(failure, "openai.APITimeoutError",
//                                          "openai.APIConnectionError");
//
// Nothing here throws.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/raw_provider_error.hpp"

namespace platform::http {

struct HttpResponse;

// One row of a provider's table of HTTP statuses to names.
struct StatusClass {
  int status;
  std::string_view name;
};

// The name `table` gives `status`; else `server_error` for a status of 500 or
// more and `other` below.
std::string_view name_for_status(int status, std::span<const StatusClass> table,
                                 std::string_view server_error, std::string_view other);

// The status error of a client library that prints "Error code: <status> -
// <body>", the body parsed as JSON shown as Python prints it, else as text:
// class path, status, headers, body text, the parsed body (when JSON) and that
// message.
RawProviderErrorInfo status_error_info(const HttpResponse& response, std::string_view class_path);

// An error with no response behind it (its "response" attribute is None).
RawProviderError responseless_error(std::string_view class_path, std::string message);

// A transport failure ("httpx.*") in the terms of a client library over
// httpx: any "httpx.*Timeout" becomes `timeout_path` with "Request timed
// out.", every other one `connection_path` with "Connection error."; the
// transport's message stays available as the body text, and the read limit
// an answer passed as its attribute (read_limits.hpp).
RawProviderError translated_transport_error(const RawProviderError& failure,
                                            std::string_view timeout_path,
                                            std::string_view connection_path);

}  // namespace platform::http
