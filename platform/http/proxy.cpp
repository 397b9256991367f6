/*
 * Decides whether a request goes direct or through a proxy. Settings come from environment
 * variables or from the setters, which parse proxy URLs and split the bypass list up front;
 * proxy_for then picks the proxy by the target's scheme and tries the target against the list, the
 * first match sending it direct. List entries are kept as text and interpreted at each lookup, so
 * a CIDR entry that does not parse raises no error and simply never matches.
 */
#include "platform/http/proxy.hpp"

#include <arpa/inet.h>

#include <cstdlib>

#include "morv_core/ascii.hpp"
#include "morv_core/errors.hpp"
#include "platform/http/headers.hpp"

namespace platform::http {

namespace {

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

Url parse_proxy(std::string url) {
  // A bare "host:port" is how many environments spell a proxy.
  if (url.find("://") == std::string::npos) {
    url = "http://" + url;
  }
  return Url::parse(url, {"http", "https"});
}

std::optional<std::string> first_set(const ProxySettings::EnvLookup& lookup,
                                     std::initializer_list<const char*> names) {
  for (const char* name : names) {
    // A blank value counts as unset, so an empty http_proxy still lets HTTP_PROXY be read.
    if (auto value = lookup(name); value && !trim(*value).empty()) {
      return trim(*value);
    }
  }
  return std::nullopt;
}

bool ipv4_in_cidr(const std::string& host, const std::string& cidr) {
  const auto slash = cidr.find('/');
  in_addr address{}, network{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1 ||
      inet_pton(AF_INET, cidr.substr(0, slash).c_str(), &network) != 1) {
    return false;
  }
  int bits = 0;
  try {
    bits = std::stoi(cidr.substr(slash + 1));
  } catch (const std::exception&) {
    return false;
  }
  if (bits < 0 || bits > 32) {
    return false;
  }
  const std::uint32_t mask = bits == 0 ? 0 : htonl(~std::uint32_t{0} << (32 - bits));
  return (address.s_addr & mask) == (network.s_addr & mask);
}

bool matches(const Url& target, std::string entry) {
  if (entry == "*") {
    return true;
  }
  // An optional ":port" restricts the entry to that port (IPv6 entries in brackets).
  std::optional<std::string> port;
  // Exactly one colon and no closing bracket means host:port; a bare IPv6 address such as ::1 has
  // more colons and is kept whole.
  if (const auto colon = entry.rfind(':'); colon != std::string::npos &&
                                           entry.find(']') == std::string::npos &&
                                           entry.find(':') == colon) {
    port = entry.substr(colon + 1);
    entry = entry.substr(0, colon);
  } else if (entry.starts_with('[')) {
    const auto close = entry.find(']');
    if (close != std::string::npos && close + 1 < entry.size() && entry[close + 1] == ':') {
      port = entry.substr(close + 2);
    }
    // For [::1]:8080 the closing bracket is at index 4, so three characters from index 1 give ::1.
    entry = entry.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  if (port && *port != std::to_string(target.port)) {
    return false;
  }
  entry = morv_core::ascii_lower(entry);
  if (entry.find('/') != std::string::npos) {
    return ipv4_in_cidr(target.host, entry);
  }
  if (entry.starts_with('.')) {
    return target.host.ends_with(entry);
  }
  if (entry.starts_with("*.")) {
    return target.host.ends_with(entry.substr(1));
  }
  // The added dot keeps example.com from matching badexample.com, while a.example.com still
  // matches.
  return target.host == entry || target.host.ends_with("." + entry);
}

}  // namespace

ProxySettings ProxySettings::from_env(const EnvLookup& lookup) {
  EnvLookup read = lookup ? lookup : [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  ProxySettings settings;
  const auto all = first_set(read, {"all_proxy", "ALL_PROXY"});
  // The scheme's own variable wins; the all_proxy value fills in only where that one is not set.
  if (auto http = first_set(read, {"http_proxy", "HTTP_PROXY"}); http || all) {
    settings.set_http_proxy(http ? *http : *all);
  }
  if (auto https = first_set(read, {"https_proxy", "HTTPS_PROXY"}); https || all) {
    settings.set_https_proxy(https ? *https : *all);
  }
  if (auto no_proxy = first_set(read, {"no_proxy", "NO_PROXY"})) {
    settings.set_no_proxy(*no_proxy);
  }
  return settings;
}

ProxySettings& ProxySettings::set_http_proxy(std::string url) {
  http_proxy_ = parse_proxy(std::move(url));
  return *this;
}

ProxySettings& ProxySettings::set_https_proxy(std::string url) {
  https_proxy_ = parse_proxy(std::move(url));
  return *this;
}

ProxySettings& ProxySettings::set_no_proxy(std::string list) {
  no_proxy_.clear();
  std::size_t start = 0;
  // After a trailing comma start equals the size; substr then gives an empty entry, which is
  // dropped, and the loop ends.
  while (start <= list.size()) {
    const auto comma = list.find(',', start);
    auto entry = trim(std::string_view(list).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!entry.empty()) {
      no_proxy_.push_back(std::move(entry));
    }
    if (comma == std::string::npos) {
      break;
    }
    start = comma + 1;
  }
  return *this;
}

bool ProxySettings::bypass(const Url& target) const {
  for (const auto& entry : no_proxy_) {
    if (matches(target, entry)) {
      return true;
    }
  }
  return false;
}

std::optional<Url> ProxySettings::proxy_for(const Url& target) const {
  // The target's scheme decides here, not the proxy's own: an https target may go through an http
  // proxy.
  const auto& proxy = target.is_tls() ? https_proxy_ : http_proxy_;
  if (!proxy || bypass(target)) {
    return std::nullopt;
  }
  return proxy;
}

}  // namespace platform::http
