// Opening a connection: name resolution, the optional address policy, TCP, an
// HTTP proxy's CONNECT tunnel, then TLS with SNI, peer verification and the
// handshake. The HTTP and WebSocket clients both connect through here; they
// differ only in the class paths their failures carry (`ConnectErrorNames`).
//
//   const ConnectTarget target{.url = url, .tls = context.get()};  // named first
//   auto stream = co_await connect(target, kHttpConnectErrors);
//
// Every step is bounded by `timeout`. Cancellation passes through as
// `operation_aborted`; every other failure raises `platform::RawProviderError`.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "morv_core/url_validation.hpp"
#include "platform/http/internal/tls_context.hpp"
#include "platform/http/url.hpp"

namespace platform::http::internal {

using TcpStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<TcpStream>;

// The class paths a client gives each kind of connect failure.
struct ConnectErrorNames {
  std::string_view unreachable;       // any other socket error
  std::string_view refused;           // the peer refused the TCP connection
  std::string_view name_resolution;   // the host name did not resolve
  std::string_view timeout;           // a connect step ran out of time
  std::string_view proxy;             // the proxy failed or refused the tunnel
  std::string_view tls;               // the TLS handshake failed
  std::string_view tls_verification;  // the peer's certificate did not verify
  std::string_view address_refused;   // the address policy refused the peer
};
extern const ConnectErrorNames kHttpConnectErrors;
extern const ConnectErrorNames kWebSocketConnectErrors;

struct ConnectTarget {
  const Url& url;
  // An http:// proxy: TLS targets are tunnelled through it with CONNECT,
  // plain ones are reached by talking HTTP to the proxy itself.
  const Url* proxy = nullptr;
  std::optional<std::chrono::milliseconds> timeout;
  // Required for TLS targets; must outlive the stream.
  TlsContext* tls = nullptr;
  // When set, every address the target's host resolves to must pass it.
  const std::optional<morv_core::UrlPolicy>* address_policy = nullptr;
};

// Exactly one of the two is set.
struct ConnectedStream {
  std::unique_ptr<TcpStream> tcp;
  std::unique_ptr<TlsStream> tls;
};

boost::asio::awaitable<ConnectedStream> connect(const ConnectTarget& target,
                                                const ConnectErrorNames& names);

// Arms `stream`'s deadline for one step, or disarms it.
void set_deadline(TcpStream& stream, const std::optional<std::chrono::milliseconds>& timeout);

}  // namespace platform::http::internal
