/*
 * Turns a target URL, with an optional proxy, into a connected TCP or TLS stream. `connect`
 * resolves the peer it will dial, applies the address policy, connects, asks a proxy for a tunnel
 * when the URL is https, and finishes with the TLS handshake. The order matters: addresses are
 * checked before a socket connects, and the tunnel must stand before the handshake can reach the
 * origin. Network steps leave an error code, which the `fail_*` helpers turn into a transport
 * error named from the caller's `ConnectErrorNames` table, except that cancellation passes through
 * as a `system_error`.
 */
#include "platform/http/internal/connect.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <vector>

#include "morv_core/base64.hpp"
#include "morv_core/url_redaction.hpp"
#include "platform/http/transport_error.hpp"

namespace platform::http::internal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;
using Endpoints = std::vector<asio::ip::tcp::endpoint>;

namespace cp = class_path;

// Most kinds share one class path here, so a caller tells a refused port from a failed lookup or a
// bad certificate only by the message; timeouts and proxy failures keep their own.
const ConnectErrorNames kHttpConnectErrors = {
    .unreachable = cp::kConnectError,
    .refused = cp::kConnectError,
    .name_resolution = cp::kConnectError,
    .timeout = cp::kConnectTimeout,
    .proxy = cp::kProxyError,
    .tls = cp::kConnectError,
    .tls_verification = cp::kConnectError,
    .address_refused = cp::kConnectError,
};

// Splits the kinds more finely than the HTTP table: refusal, lookup, TLS and certificate failures
// each get a class path, while proxy and address-policy failures fall under the general
// `kOSError`.
const ConnectErrorNames kWebSocketConnectErrors = {
    .unreachable = cp::kOSError,
    .refused = cp::kConnectionRefusedError,
    .name_resolution = cp::kNameResolutionError,
    .timeout = cp::kTimeoutError,
    .proxy = cp::kOSError,
    .tls = cp::kSSLError,
    .tls_verification = cp::kSSLCertVerificationError,
    .address_refused = cp::kOSError,
};

// The deadline counts from this call, not from the start of an operation, so it has to be set
// again right before each step; otherwise a step would inherit what the previous one left over.
void set_deadline(TcpStream& stream, const std::optional<std::chrono::milliseconds>& timeout) {
  if (timeout) {
    stream.expires_after(*timeout);
  } else {
    stream.expires_never();
  }
}

namespace {

// The `fail_*` helpers call this first, since a cancelled operation would otherwise be reported as
// a connection, proxy or TLS failure.
void rethrow_if_cancelled(const error_code& error) {
  if (error == asio::error::operation_aborted) {
    throw boost::system::system_error(error);
  }
}

// Beast reports an expired stream deadline with its own code, distinct from the
// `operation_aborted` of a cancellation, which is what lets the two be told apart.
bool is_timeout(const error_code& error) {
  return error == beast::error::timeout;
}

// The URL as a failure names it: whoever reads the error learns which
// address failed, and a key carried in the query stays out of the message.
std::string shown(const Url& url) {
  return morv_core::redact_url(url.str());
}

[[noreturn]] void fail_to_reach(const ConnectErrorNames& names, const error_code& error,
                                const std::string& where) {
  rethrow_if_cancelled(error);
  if (is_timeout(error)) {
    throw transport_error(names.timeout, "Timed out connecting to " + where);
  }
  // Anything not recognised below stays `unreachable`, such as a network without a route.
  std::string_view kind = names.unreachable;
  if (error == asio::error::connection_refused) {
    kind = names.refused;
  } else if (error.category() == asio::error::get_netdb_category() ||
             error.category() == asio::error::get_addrinfo_category()) {
    kind = names.name_resolution;
  }
  throw transport_error(kind, "Could not connect to " + where + ": " + error.message());
}

// Serves both reaching the proxy and the CONNECT exchange; `where` tells them apart in the
// message.
[[noreturn]] void fail_proxy(const ConnectErrorNames& names, const error_code& error,
                             const std::string& where) {
  rethrow_if_cancelled(error);
  throw transport_error(is_timeout(error) ? names.timeout : names.proxy,
                        "Proxy " + where + " failed: " + error.message());
}

[[noreturn]] void fail_tls(const ConnectErrorNames& names, const error_code& error,
                           const std::string& where) {
  rethrow_if_cancelled(error);
  if (is_timeout(error)) {
    throw transport_error(names.timeout, "TLS handshake with " + where + " timed out");
  }
  // The category is checked first because `ERR_GET_REASON` unpacks an OpenSSL error code and means
  // nothing for a socket error's value.
  const bool verification =
      error.category() == asio::error::get_ssl_category() &&
      ERR_GET_REASON(static_cast<unsigned long>(error.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED;
  throw transport_error(verification ? names.tls_verification : names.tls,
                        "TLS handshake with " + where + " failed: " + error.message());
}

// Leaves `error` untouched for an address literal, so the caller must pass it in clear. A failed
// lookup sets `error` and yields an empty list.
awaitable<Endpoints> resolve(const Url& peer, error_code& error) {
  error_code not_literal;
  const auto address = asio::ip::make_address(peer.host, not_literal);
  if (!not_literal) {
    // An address needs no lookup, and a lookup costs a hop to the resolver's
    // thread (and starting that thread, once per io_context).
    co_return Endpoints{asio::ip::tcp::endpoint(address, peer.port)};
  }
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  const auto results = co_await resolver.async_resolve(peer.host, std::to_string(peer.port),
                                                       asio::redirect_error(use_awaitable, error));
  Endpoints endpoints;
  for (const auto& entry : results) {
    endpoints.push_back(entry.endpoint());
  }
  co_return endpoints;
}

// Refuses the connection when any address the host resolves to is refused:
// checking only the one connected to would let a name that resolves to both
// a public and a private address through on the second try.
void check_addresses(const Endpoints& endpoints, const morv_core::UrlPolicy& policy,
                     const ConnectErrorNames& names, const Url& url) {
  for (const auto& endpoint : endpoints) {
    const auto address = endpoint.address();
    bool allowed = false;
    // The byte array's length, 4 or 16, tells `is_allowed_address` which address family it is
    // given.
    if (address.is_v4()) {
      const auto bytes = address.to_v4().to_bytes();
      allowed = morv_core::is_allowed_address(bytes, policy);
    } else {
      const auto bytes = address.to_v6().to_bytes();
      allowed = morv_core::is_allowed_address(bytes, policy);
    }
    if (!allowed) {
      throw transport_error(names.address_refused,
                            "Connecting to " + url.origin() + " is not allowed: it resolves to " +
                                address.to_string() + ", which is not a public address");
    }
  }
}

// CONNECT needs an explicit port, and an IPv6 host needs brackets to keep its colons apart from
// it: `example.com` on 443 gives `example.com:443`, `::1` on 8443 gives `[::1]:8443`.
std::string tunnel_authority(const Url& url) {
  const bool ipv6 = url.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port);
}

awaitable<void> open_tunnel(TcpStream& stream, const Url& url, const Url& proxy,
                            const std::optional<std::chrono::milliseconds>& timeout,
                            const ConnectErrorNames& names) {
  const std::string where = "CONNECT to " + proxy.origin();
  const std::string authority = tunnel_authority(url);
  bhttp::request<bhttp::empty_body> connect{bhttp::verb::connect, authority, 11};
  connect.set(bhttp::field::host, authority);
  // Either part alone is enough to send credentials: user `bob` without a password encodes `bob:`.
  if (!proxy.username.empty() || !proxy.password.empty()) {
    connect.set(bhttp::field::proxy_authorization,
                "Basic " + morv_core::base64_encode(proxy.username + ":" + proxy.password));
  }
  error_code error;
  set_deadline(stream, timeout);
  co_await bhttp::async_write(stream, connect, asio::redirect_error(use_awaitable, error));
  if (error) {
    fail_proxy(names, error, where);
  }
  // This buffer dies with the function, so bytes read past the response head could not reach the
  // TLS stream; the size check at the end relies on that.
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::empty_body> parser;
  // A successful CONNECT answer has no body, whatever its headers claim, so the parser must stop
  // at the head.
  parser.skip(true);
  // Reading the answer gets a full timeout of its own: with 5 s, write and read together may take
  // up to 10 s.
  set_deadline(stream, timeout);
  co_await bhttp::async_read_header(stream, buffer, parser,
                                    asio::redirect_error(use_awaitable, error));
  if (error) {
    fail_proxy(names, error, where);
  }
  const auto status = parser.get().result_int();
  if (status < 200 || status >= 300) {
    throw transport_error(
        names.proxy,
        "Proxy " + proxy.origin() + " refused the tunnel with status " + std::to_string(status));
  }
  if (buffer.size() != 0) {
    // Bytes before the tunnel's first byte would be read as the TLS handshake.
    throw transport_error(names.proxy,
                          "Proxy " + proxy.origin() + " sent data before the tunnel opened");
  }
}

bool is_ip_literal(const std::string& host) {
  error_code error;
  asio::ip::make_address(host, error);
  return !error;
}

awaitable<std::unique_ptr<TlsStream>> secure(
    std::unique_ptr<TcpStream> tcp, const Url& url, TlsContext& context,
    const std::optional<std::chrono::milliseconds>& timeout, const ConnectErrorNames& names) {
  auto tls = std::make_unique<TlsStream>(std::move(*tcp), context.native());
  // The server name must be set before the handshake, which sends it, and TLS does not allow an IP
  // address there.
  if (!is_ip_literal(url.host) &&
      !SSL_set_tlsext_host_name(tls->native_handle(), url.host.c_str())) {
    throw transport_error(names.tls, "Could not set the TLS server name for " + url.origin());
  }
  tls->set_verify_mode(asio::ssl::verify_peer);
  // Chain verification alone would accept a valid certificate issued for another host; this also
  // matches it against the URL's host, IP literals included.
  tls->set_verify_callback(asio::ssl::host_name_verification(url.host));
  // The timer lives in the TCP layer beneath TLS, and its expiry ends the handshake.
  set_deadline(beast::get_lowest_layer(*tls), timeout);
  error_code error;
  co_await tls->async_handshake(asio::ssl::stream_base::client,
                                asio::redirect_error(use_awaitable, error));
  if (error) {
    fail_tls(names, error, shown(url));
  }
  co_return tls;
}

}  // namespace

awaitable<ConnectedStream> connect(const ConnectTarget& target, const ConnectErrorNames& names) {
  const Url& url = target.url;
  const Url* proxy = target.proxy;
  if (proxy && proxy->is_tls()) {
    // Speaking plain TCP to it would send Proxy-Authorization in the clear.
    throw transport_error(names.proxy, "Proxy " + proxy->origin() +
                                           " is an https:// proxy, which this client does not "
                                           "support; use an http:// proxy URL");
  }
  // With a proxy, the socket goes to the proxy, while the policy check, the tunnel and the
  // certificate still concern `url`.
  const Url& peer = proxy ? *proxy : url;
  Endpoints endpoints;
  Endpoints target_endpoints;
  error_code error;
  endpoints = co_await resolve(peer, error);
  // The policy is a pointer to an optional, so both a null pointer and an empty optional mean no
  // check.
  if (!error && proxy && target.address_policy && *target.address_policy) {
    // Behind a proxy the target is checked as this host resolves it.
    target_endpoints = co_await resolve(url, error);
  }
  if (error) {
    proxy ? fail_proxy(names, error, proxy->origin()) : fail_to_reach(names, error, shown(url));
  }
  // Without a proxy, the list checked is the very one dialled below, so no second lookup can bring
  // in an unchecked address.
  if (target.address_policy && *target.address_policy) {
    check_addresses(proxy ? target_endpoints : endpoints, **target.address_policy, names, url);
  }

  auto tcp = std::make_unique<TcpStream>(co_await asio::this_coro::executor);
  set_deadline(*tcp, target.timeout);
  // Tries the endpoints in order until one accepts; the single deadline covers the whole list, not
  // each attempt.
  co_await tcp->async_connect(endpoints, asio::redirect_error(use_awaitable, error));
  if (error) {
    proxy ? fail_proxy(names, error, proxy->origin()) : fail_to_reach(names, error, shown(url));
  }
  // Turns off Nagle's delay for small writes. The result is not examined, as the connection works
  // without it.
  tcp->socket().set_option(asio::ip::tcp::no_delay(true), error);

  // A plain http URL needs no tunnel: the stream returned for it leads to the proxy itself.
  if (proxy && url.is_tls()) {
    co_await open_tunnel(*tcp, url, *proxy, target.timeout, names);
  }
  if (!url.is_tls()) {
    co_return ConnectedStream{std::move(tcp), nullptr};
  }
  // `target.tls` must be set for an https URL, as it is dereferenced unchecked. Exactly one of the
  // two streams in the result is non-null.
  auto tls = co_await secure(std::move(tcp), url, *target.tls, target.timeout, names);
  co_return ConnectedStream{nullptr, std::move(tls)};
}

}  // namespace platform::http::internal
