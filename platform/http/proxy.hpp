// Proxy selection.
//
// `ProxySettings` says which proxy, if any, a request goes through: one for
// http:// targets, one for https:// targets, and a NO_PROXY list of hosts that
// go direct. `from_env` reads HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and NO_PROXY
// (the lower-case spellings too, lower-case first), as common HTTP clients
// do by default. https:// targets are tunnelled with CONNECT; http:// targets
// are forwarded with the absolute URL as request target. Credentials in a
// proxy URL become a Proxy-Authorization Basic header and never appear in
// messages.
//
// NO_PROXY entries are comma-separated: "*" (everything), a host name
// ("example.com" also covers its subdomains, ".example.com" only them), an IP
// address, or an IPv4 CIDR block ("10.0.0.0/8"); an entry may carry ":port".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/url.hpp"

namespace platform::http {

class ProxySettings {
 public:
  using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

  ProxySettings() = default;

  // Settings from the process environment, or from `lookup` when given.
  static ProxySettings from_env(const EnvLookup& lookup = {});

  ProxySettings& set_http_proxy(std::string url);
  ProxySettings& set_https_proxy(std::string url);
  ProxySettings& set_no_proxy(std::string list);

  // The proxy URL for `target`, or none for a direct connection.
  std::optional<Url> proxy_for(const Url& target) const;

  bool empty() const noexcept { return !http_proxy_ && !https_proxy_; }

 private:
  std::optional<Url> http_proxy_;
  std::optional<Url> https_proxy_;
  std::vector<std::string> no_proxy_;

  bool bypass(const Url& target) const;
};

}  // namespace platform::http
