// Transport failures as `platform::RawProviderError`s.
//
// The error tables classify a raw failure by the class path of the HTTP
// library that the providers' clients sit on. Every failure of this layer
// therefore carries one of the class paths below, chosen by what failed:
//
//  connect, DNS, TLS handshake or verification   "httpx.ConnectError"
//  connect phase out of time                     "httpx.ConnectTimeout"
//  proxy refused or unreachable                  "httpx.ProxyError"
//  sending the request failed / out of time      "httpx.WriteError" / "httpx.WriteTimeout"
//  reading the response failed / out of time     "httpx.ReadError" / "httpx.ReadTimeout"
//  peer closed early, malformed response,
//  stream cut before its end                     "httpx.RemoteProtocolError"
//  too many redirects                            "httpx.TooManyRedirects"
//  an HTTP status the caller refuses             "httpx.HTTPStatusError"
//  a resolved address the client's policy
//  refuses (before any byte is sent)             "httpx.ConnectError"
//  memory ran out holding a body read whole      "builtins.MemoryError"
//
// The WebSocket client names its failures as the websocket library and the
// operating system would (see websocket_client.hpp); its class paths are the
// second half of the table below.
//
// A status error also carries the status code, the response headers, the body
// text and, when the body is JSON, the parsed body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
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

inline constexpr std::string_view kWsInvalidStatus = "websockets.exceptions.InvalidStatus";
inline constexpr std::string_view kWsInvalidHandshake = "websockets.exceptions.InvalidHandshake";
inline constexpr std::string_view kWsConnectionClosedError =
    "websockets.exceptions.ConnectionClosedError";
inline constexpr std::string_view kWsConnectionClosedOK =
    "websockets.exceptions.ConnectionClosedOK";
inline constexpr std::string_view kOSError = "builtins.OSError";
inline constexpr std::string_view kTimeoutError = "builtins.TimeoutError";
inline constexpr std::string_view kConnectionRefusedError = "builtins.ConnectionRefusedError";
inline constexpr std::string_view kNameResolutionError = "socket.gaierror";
inline constexpr std::string_view kSSLError = "ssl.SSLError";
inline constexpr std::string_view kSSLCertVerificationError = "ssl.SSLCertVerificationError";
inline constexpr std::string_view kMemoryError = "builtins.MemoryError";
}  // namespace class_path

// `text` as JSON when it is a JSON document the library accepts (see
// morv_core/json_depth.hpp), otherwise none: an error body is often not JSON.
std::optional<morv_core::Json> parse_json_or_none(std::string_view text);

// A transport failure with no response behind it.
RawProviderError transport_error(std::string_view class_path, std::string message);

// An answer, line, event or frame larger than the read limit `limit` allows:
// "httpx.RemoteProtocolError" carrying the limit as `kReadLimitAttribute`
// (read_limits.hpp), which tells it from a connection that broke.
RawProviderError read_limit_error(std::string message, std::uint64_t limit);

// The status error for `response`: "Client error '404 Not Found' for url '...'"
// ("Server error ..." for 5xx, "Informational response ..." for 1xx, and
// "Redirect response ..." with the redirect location for a redirect that was
// not followed), with URLs redacted.
RawProviderError status_error(const HttpResponse& response);

}  // namespace platform::http
