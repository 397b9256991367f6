/*
 * Redaction splits a URL into parts and rebuilds it from those that may be shown, with a mask in
 * place of user information. split_url hands the network location to split_netloc, and either may
 * throw SplitError. redact_url catches that and falls back to mask_user_info, which edits the
 * original text without needing a full split; redact takes the same route for text without a
 * scheme. Truncation comes last on both paths.
 */
#include "morv_core/url_redaction.hpp"

#include <cctype>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "morv_core/ascii.hpp"
#include "morv_core/utf8.hpp"

namespace morv_core {

namespace {

// The parts of a URL that redaction reads, split by the generic URL syntax.
struct UrlParts {
  std::string scheme;
  std::string host;
  bool has_host = false;
  // Unset when no port is written, and also for a bare colon as in "host:".
  std::optional<std::uint32_t> port;
  // Unset without an "@"; set but empty for "@host", which redact treats as no user information.
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::string path;
};

// Internal signal that the text does not split. redact_url catches it by type and does not read
// the message.
struct SplitError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool is_scheme_char(char c) {
  // The cast matters: passing a negative char to isalnum is undefined behaviour.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// A scheme is a letter followed by letters, digits, "+", "-" or ".", ended by ":".
std::size_t scheme_length(std::string_view url) {
  // Zero stands for "no scheme", which is unambiguous because a colon at position 0 is refused
  // too.
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return 0;
  if (!std::isalpha(static_cast<unsigned char>(url[0])))
    return 0;
  for (std::size_t i = 1; i < colon; ++i) {
    if (!is_scheme_char(url[i]))
      return 0;
  }
  return colon;
}

// Parameters are split off the last path segment only: ";" in an earlier
// segment belongs to the path.
std::string_view strip_params(std::string_view path) {
  // In "/a;b/c;d" the last slash is at 4, so the search finds the ";" at 6 and the result is
  // "/a;b/c".
  std::size_t last_slash = path.rfind('/');
  std::size_t from = last_slash == std::string_view::npos ? 0 : last_slash;
  std::size_t semicolon = path.find(';', from);
  return semicolon == std::string_view::npos ? path : path.substr(0, semicolon);
}

std::uint32_t parse_port(std::string_view text) {
  // Five digits reach at most 99999, so the sum below cannot overflow before the range check.
  if (text.empty() || text.size() > 5)
    throw SplitError("port");
  std::uint32_t port = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      throw SplitError("port");
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (port > 65535)
    throw SplitError("port");
  return port;
}

void split_netloc(std::string_view netloc, UrlParts& parts) {
  // The last "@" separates the host, so a password may contain one: "u:p@ss@host" gives the
  // password "p@ss". The first colon then ends the user name, leaving later colons in the
  // password.
  std::size_t at = netloc.rfind('@');
  std::string_view host_port = netloc;
  if (at != std::string_view::npos) {
    std::string_view userinfo = netloc.substr(0, at);
    host_port = netloc.substr(at + 1);
    std::size_t colon = userinfo.find(':');
    if (colon == std::string_view::npos) {
      parts.username = std::string(userinfo);
    } else {
      parts.username = std::string(userinfo.substr(0, colon));
      parts.password = std::string(userinfo.substr(colon + 1));
    }
  }

  std::string_view host;
  std::string_view port_text;
  // A bracketed host contains colons itself, so the port is looked for after the "]". "[::1]:80"
  // yields the host "::1" and the port text "80".
  if (!host_port.empty() && host_port.front() == '[') {
    std::size_t close = host_port.find(']');
    if (close == std::string_view::npos)
      throw SplitError("bracket");
    host = host_port.substr(1, close - 1);
    std::string_view rest = host_port.substr(close + 1);
    std::size_t colon = rest.find(':');
    if (colon != std::string_view::npos)
      port_text = rest.substr(colon + 1);
  } else {
    std::size_t colon = host_port.find(':');
    host = host_port.substr(0, colon);
    if (colon != std::string_view::npos)
      port_text = host_port.substr(colon + 1);
  }
  parts.has_host = !host.empty();
  parts.host = ascii_lower(host);
  if (!port_text.empty())
    parts.port = parse_port(port_text);
}

UrlParts split_url(std::string_view url) {
  UrlParts parts;
  std::string_view rest = url;
  if (std::size_t length = scheme_length(url); length > 0) {
    parts.scheme = ascii_lower(url.substr(0, length));
    rest = url.substr(length + 1);
  }
  if (rest.substr(0, 2) == "//") {
    // The search starts behind the two slashes, which would otherwise match at once.
    std::size_t end = rest.find_first_of("/?#", 2);
    std::string_view netloc = rest.substr(2, end == std::string_view::npos ? end : end - 2);
    bool has_open = netloc.find('[') != std::string_view::npos;
    bool has_close = netloc.find(']') != std::string_view::npos;
    if (has_open != has_close)
      throw SplitError("bracket");
    split_netloc(netloc, parts);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  // Query and fragment are cut before the parameters; otherwise a "/" in the query would be taken
  // for the last slash of the path.
  std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  parts.path = std::string(strip_params(path));
  return parts;
}

// `url` with the user information of its network location replaced by the mask.
std::string mask_user_info(std::string_view url) {
  std::size_t slashes = url.find("//");
  if (slashes == std::string_view::npos)
    return std::string(url);
  std::size_t start = slashes + 2;
  std::size_t end = url.find_first_of("/?#", start);
  // Limiting the search to this stretch keeps an "@" in the path or query from being taken for the
  // end of user information.
  std::string_view stretch = url.substr(start, end == std::string_view::npos ? end : end - start);
  std::size_t at = stretch.rfind('@');
  if (at == std::string_view::npos)
    return std::string(url);
  std::string masked(url.substr(0, start));
  masked += ASTERISK;
  // start + at is the position of the "@" itself, so it is kept behind the mask.
  masked += url.substr(start + at);
  return masked;
}

std::string redact(std::string_view url) {
  UrlParts parts = split_url(url);
  if (parts.scheme.empty())
    return mask_user_info(url);
  std::string netloc = parts.has_host ? parts.host : std::string();
  // Port 0 is left out, like a missing one.
  if (parts.port && *parts.port != 0)
    netloc += ":" + std::to_string(*parts.port);
  bool has_user_info =
      (parts.username && !parts.username->empty()) || (parts.password && !parts.password->empty());
  if (has_user_info)
    netloc = std::string(ASTERISK) + "@" + netloc;
  return parts.scheme + "://" + netloc + parts.path;
}

}  // namespace

std::string truncate_text(std::string_view value, std::size_t max_length) {
  if (utf8_length(value) <= max_length)
    return std::string(value);
  // The ellipsis comes on top of the limit, so a limit of 0 turns any non-empty text into "...".
  std::string result(utf8_prefix(value, max_length));
  result += ELLIPSIS;
  return result;
}

std::string redact_url(std::string_view url, std::size_t max_length) {
  std::string redacted;
  try {
    redacted = redact(url);
  } catch (const SplitError&) {
    redacted = mask_user_info(url);
  }
  // Cutting has to follow masking. A URL cut before its "@" would no longer show where the user
  // information ends, and the mask would not be applied.
  return truncate_text(redacted, max_length);
}

}  // namespace morv_core
