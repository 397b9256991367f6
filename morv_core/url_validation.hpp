// Whether a URL is well-formed and safe for the library to contact.
//
// `is_valid_url` accepts absolute http(s) URLs with a host and rejects, without
// ever throwing:
//   - any other scheme (javascript:, data:, file:, ftp:, ...);
//   - hosts that are loopback, private, link-local, unspecified, shared
//     (100.64/10), multicast or reserved addresses, IPv4 written in any of the
//     numeric forms a resolver accepts ("2130706433", "0x7f.1"), IPv6 forms
//     that carry such an address (IPv4-mapped, -compatible and -translated,
//     NAT64, 6to4; Teredo always), and the names "localhost" / "*.localhost".
//   - host names holding a percent escape or a control character, which a
//     resolver would read differently from the text that was checked, and
//     IPv6 zone ids ("[fe80::1%25eth0]").
// Host names are not resolved: a public name is accepted as written. A
// fragment ("#page=2") is accepted; it is never sent.
//
// The one-argument form applies the production policy. Tests that run
// loopback servers pass `UrlPolicy{.allow_loopback = true}` explicitly:
//
//   morv_core::is_valid_url("http://127.0.0.1:8080/a.png", {.allow_loopback = true});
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

}  // namespace morv_core
