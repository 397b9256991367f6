// Whether a URL is well-formed and safe for the library to contact.
//
// `is_valid_url` accepts absolute http(s) URLs with a host and rejects, without
// ever throwing:
//   - any other scheme (javascript:, data:, file:, ftp:, ...);
//   - hosts that are loopback, private, link-local, unspecified, shared
//     (100.64/10), multicast or reserved addresses, IPv4 written in any of the
//     numeric forms a resolver accepts ("2130706433", "0x7f.1") and IPv6
//     forms mapping such an address, and the names "localhost" / "*.localhost".
// Host names are not resolved: a public name is accepted as written.
//
// Tests that run loopback servers allow loopback addresses (127/8, ::1,
// "localhost") for a scope with `AllowLoopbackUrlsForTesting allow;`.
#pragma once

#include <span>
#include <string_view>

namespace morv_core {

// Which destinations the library may contact on an end user's behalf (URL
// attachments, redirects, addresses a host name resolves to). The default is
// the production policy; tests that talk to loopback servers pass one that
// allows loopback.
struct UrlPolicy {
  bool allow_loopback = false;
};

bool is_valid_url(std::string_view url) noexcept;
bool is_valid_url(std::string_view url, const UrlPolicy& policy) noexcept;

// Whether a resolved address (4 bytes for IPv4, 16 for IPv6, network order)
// may be contacted under `policy`; the same ranges as `is_valid_url`. Any
// other length is refused.
bool is_allowed_address(std::span<const unsigned char> address, const UrlPolicy& policy) noexcept;

class AllowLoopbackUrlsForTesting {
 public:
  AllowLoopbackUrlsForTesting();
  ~AllowLoopbackUrlsForTesting();
  AllowLoopbackUrlsForTesting(const AllowLoopbackUrlsForTesting&) = delete;
  AllowLoopbackUrlsForTesting& operator=(const AllowLoopbackUrlsForTesting&) = delete;
};

}  // namespace morv_core
