// URLs as the HTTP and WebSocket clients use them.
//
// `Url::parse` checks a URL before any I/O and splits it into what a
// connection needs: scheme, host, port, request target and the optional
// user information. A malformed URL, or one whose scheme the caller does not
// accept, raises `morv_core::ValueError`. The helpers below build query
// strings and form bodies the way Python's `urlencode` does and resolve
// redirect locations. Messages show URLs through `morv_core::redact_url`.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

struct Url {
  std::string scheme;  // lower-case: "http", "https", "ws" or "wss"
  std::string host;    // lower-case; IPv6 addresses without brackets
  std::uint16_t port = 0;
  std::string target;    // origin-form request target: path and query, at least "/"
  std::string username;  // percent-decoded user information, empty when absent
  std::string password;

  // Parses `text`, accepting only the schemes listed (default: http, https).
  static Url parse(std::string_view text,
                   std::initializer_list<std::string_view> schemes = {"http", "https"});

  bool is_tls() const noexcept { return scheme == "https" || scheme == "wss"; }
  bool has_default_port() const noexcept;
  // "host" or "host:port" (brackets around IPv6), as the Host header wants it.
  std::string authority() const;
  // "scheme://authority", without user information.
  std::string origin() const;
  // The full URL without user information: origin and target.
  std::string str() const;
};

// Percent-encodes `text` as Python's `quote_plus` does: unreserved characters
// stay, a space becomes "+", everything else becomes %XX.
std::string form_escape(std::string_view text);

// Percent-encodes `text` as one path segment: unreserved characters stay,
// everything else (a "/" and a blank included) becomes %XX, and a segment of
// only "." or ".." has its dots encoded, so an identifier given by a caller
// can never reach another path.
std::string path_escape(std::string_view text);
// "a=1&b=two+words": the pairs encoded with `form_escape`, in order.
std::string encode_form(const QueryParams& fields);

// `url` with `params` appended to its query (after any query it has).
std::string append_query(std::string_view url, const QueryParams& params);

// Resolves a redirect `location` (absolute or relative) against `base`.
// Raises `morv_core::ValueError` when the result is not a valid URL.
std::string resolve_location(std::string_view base, std::string_view location);

}  // namespace platform::http
