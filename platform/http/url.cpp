/*
 * Splits URLs into connection parts, puts them back together, and encodes or resolves the pieces
 * that callers add. `Url::parse` decodes the host and user information but leaves path and query
 * encoded, so the target can go into a request unchanged. The accessors build on one another:
 * `str` extends `origin`, which extends `authority`. Both public escapers share one encoder and
 * differ in how they write a space, while form bodies and appended queries share `encode_form`.
 */
#include "platform/http/url.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <charconv>

#include "morv_core/ascii.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/url_redaction.hpp"
#include "platform/http/headers.hpp"

namespace platform::http {

namespace {

std::uint16_t default_port(std::string_view scheme) {
  return (scheme == "https" || scheme == "wss") ? 443 : 80;
}

std::string describe_schemes(std::initializer_list<std::string_view> schemes) {
  std::string out;
  for (auto scheme : schemes) {
    if (!out.empty()) {
      out += " or ";
    }
    out += "'" + std::string(scheme) + "://'";
  }
  return out;
}

}  // namespace

Url Url::parse(std::string_view text, std::initializer_list<std::string_view> schemes) {
  // `parse_uri` needs a scheme, so "example.com/x" fails here and gets the missing-protocol
  // message below.
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) {
    if (text.find("://") == std::string_view::npos) {
      throw morv_core::ValueError("Request URL is missing an " + describe_schemes(schemes) +
                                  " protocol.");
    }
    throw morv_core::ValueError("Invalid URL: " + parsed.error().message() + ".");
  }
  const auto& view = *parsed;
  Url url;
  url.scheme = morv_core::ascii_lower(view.scheme());
  if (std::find(schemes.begin(), schemes.end(), url.scheme) == schemes.end()) {
    throw morv_core::ValueError("Request URL has an unsupported protocol '" + url.scheme + "://'.");
  }
  if (!view.has_authority() || view.host_type() == boost::urls::host_type::none ||
      view.encoded_host().empty()) {
    throw morv_core::ValueError("Invalid URL: the host is missing.");
  }
  if (view.host_type() == boost::urls::host_type::ipv6) {
    url.host = morv_core::ascii_lower(view.host_ipv6_address().to_string());
  } else if (view.host_type() == boost::urls::host_type::ipv4) {
    url.host = view.host_ipv4_address().to_string();
  } else if (view.host_type() == boost::urls::host_type::name) {
    url.host = morv_core::ascii_lower(view.host_name());
  } else {
    throw morv_core::ValueError("Invalid URL: unsupported host form.");
  }
  // The host name was percent-decoded above, so "a%20b" passes the URL grammar but is refused
  // here, before a blank or line break can enter a Host header.
  if (url.host.find_first_of(" \t\r\n") != std::string::npos) {
    throw morv_core::ValueError("Invalid URL: the host holds white space.");
  }
  url.port = default_port(url.scheme);
  // A port that is written must be usable: "h:" (empty), "h:0" and "h:65536" are refused, and
  // 65535 is the highest accepted. The range test comes before the cast, which would otherwise
  // wrap 65536 to 0.
  if (view.has_port()) {
    const auto port_text = view.port();
    unsigned value = 0;
    auto [end, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() ||
        value == 0 || value > 65535) {
      throw morv_core::ValueError("Invalid URL: invalid port '" + std::string(port_text) + "'.");
    }
    url.port = static_cast<std::uint16_t>(value);
  }
  url.target = view.encoded_path().empty() ? "/" : std::string(view.encoded_path());
  if (view.has_query()) {
    url.target += "?" + std::string(view.encoded_query());
  }
  if (url.target.find_first_of(" \t\r\n") != std::string::npos) {
    throw morv_core::ValueError("Invalid URL: the path holds white space.");
  }
  if (view.has_userinfo()) {
    url.username = view.user();
    url.password = view.password();
  }
  return url;
}

bool Url::has_default_port() const noexcept {
  return port == default_port(scheme);
}

// A colon in the host marks an IPv6 address, since `parse` strips the brackets: "::1" with port
// 8443 gives "[::1]:8443", and "h" on its scheme's default port gives just "h".
std::string Url::authority() const {
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (!has_default_port()) {
    out += ":" + std::to_string(port);
  }
  return out;
}

std::string Url::origin() const {
  return scheme + "://" + authority();
}

std::string Url::str() const {
  return origin() + target;
}

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Percent-encodes every byte but the unreserved ones; a space becomes
// `space`. Written through a pointer into room for the longest result:
// appending a byte at a time costs a capacity check each.
std::string escape(std::string_view text, std::string_view space) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Three bytes per input byte is enough only while `space` is at most three characters long; a
  // longer one would write past the end.
  std::string out(text.size() * 3, '\0');
  char* next = out.data();
  // Taking bytes as unsigned keeps `c >> 4` within the table for non-ASCII text: 0xC3 becomes
  // "%C3".
  for (unsigned char c : text) {
    if (unreserved(c)) {
      *next++ = static_cast<char>(c);
    } else if (c == ' ') {
      next = std::copy(space.begin(), space.end(), next);
    } else {
      *next++ = '%';
      *next++ = kHex[c >> 4];
      *next++ = kHex[c & 0x0F];
    }
  }
  out.resize(static_cast<std::size_t>(next - out.data()));
  return out;
}

}  // namespace

std::string form_escape(std::string_view text) {
  return escape(text, "+");
}

std::string path_escape(std::string_view text) {
  // Dots are unreserved, so `escape` would leave these two as they are, and URL resolution would
  // treat them as path steps.
  if (text == "." || text == "..") {
    return text.size() == 1 ? "%2E" : "%2E%2E";
  }
  return escape(text, "%20");
}

std::string encode_form(const QueryParams& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Even an empty name and value write "=", so `out` is non-empty after the first pair and no
    // separator is lost.
    if (!out.empty()) {
      out += '&';
    }
    out += form_escape(name);
    out += '=';
    out += form_escape(value);
  }
  return out;
}

std::string append_query(std::string_view url, const QueryParams& params) {
  if (params.empty()) {
    return std::string(url);
  }
  const auto fragment = url.find('#');
  std::string head(url.substr(0, fragment));
  const std::string tail =
      fragment == std::string_view::npos ? "" : std::string(url.substr(fragment));
  const auto query = head.find('?');
  if (query == std::string::npos) {
    // A query that is empty or already ends in "&" needs no further separator.
    head += '?';
  } else if (query + 1 != head.size() && head.back() != '&') {
    head += '&';
  }
  return head + encode_form(params) + tail;
}

std::string resolve_location(std::string_view base, std::string_view location) {
  auto base_view = boost::urls::parse_uri(base);
  auto reference = boost::urls::parse_uri_reference(location);
  if (!base_view || !reference) {
    throw morv_core::ValueError("Invalid redirect location: " + morv_core::redact_url(location));
  }
  boost::urls::url resolved;
  auto result = boost::urls::resolve(*base_view, *reference, resolved);
  if (!result) {
    throw morv_core::ValueError("Invalid redirect location: " + morv_core::redact_url(location));
  }
  resolved.remove_fragment();
  return std::string(resolved.buffer());
}

}  // namespace platform::http
