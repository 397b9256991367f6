// Transport failures as `platform::RawProviderError`s.
//
// The error tables classify a raw failure by the class path of the HTTP
// library that the providers' clients sit on. Every failure of this layer
// therefore carries one of the class paths below, chosen by what failed:
//
//   connect, DNS, TLS handshake or verification   "httpx.ConnectError"
//   connect phase out of time                     "httpx.ConnectTimeout"
//   proxy refused or unreachable                  "httpx.ProxyError"
//   sending the request failed / out of time      "httpx.WriteError" / "httpx.WriteTimeout"
//   reading the response failed / out of time     "httpx.ReadError" / "httpx.ReadTimeout"
//   peer closed early, malformed response,
//   stream cut before its end                     "httpx.RemoteProtocolError"
//   too many redirects                            "httpx.TooManyRedirects"
//   an HTTP status of 400 or more, when asked     "httpx.HTTPStatusError"
//
// A status error also carries the status code, the response headers, the body
// text and, when the body is JSON, the parsed body.
#pragma once

#include <string>
#include <string_view>

#include "platform/raw_provider_error.hpp"

namespace platform::http {

struct HttpResponse;

namespace class_path {
inline constexpr std::string_view kConnectError = "httpx.ConnectError";
inline constexpr std::string_view kConnectTimeout = "httpx.ConnectTimeout";
inline constexpr std::string_view kProxyError = "httpx.ProxyError";
inline constexpr std::string_view kWriteError = "httpx.WriteError";
inline constexpr std::string_view kWriteTimeout = "httpx.WriteTimeout";
inline constexpr std::string_view kReadError = "httpx.ReadError";
inline constexpr std::string_view kReadTimeout = "httpx.ReadTimeout";
inline constexpr std::string_view kRemoteProtocolError = "httpx.RemoteProtocolError";
inline constexpr std::string_view kTooManyRedirects = "httpx.TooManyRedirects";
inline constexpr std::string_view kHTTPStatusError = "httpx.HTTPStatusError";
}  // namespace class_path

// A transport failure with no response behind it.
RawProviderError transport_error(std::string_view class_path, std::string message);

// The status error for `response`: "Client error '404 Not Found' for url '...'"
// (or "Server error ..."), with the URL redacted.
RawProviderError status_error(const HttpResponse& response);

}  // namespace platform::http
