#include "morv_core/url_validation.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "morv_core/ascii.hpp"

namespace morv_core {
namespace {

enum class AddressKind { kPublic, kLoopback, kBlocked };

AddressKind classify_v4(std::uint32_t address) {
  const auto in = [address](std::uint32_t network, int prefix) {
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return (address & mask) == network;
  };
  if (in(0x7F000000, 8)) {
    return AddressKind::kLoopback;
  }
  if (in(0x00000000, 8) ||   // "this" network, 0.0.0.0
      in(0x0A000000, 8) ||   // private
      in(0x64400000, 10) ||  // shared address space
      in(0xA9FE0000, 16) ||  // link-local
      in(0xAC100000, 12) ||  // private
      in(0xC0000000, 24) ||  // IETF protocol assignments
      in(0xC0000200, 24) ||  // documentation
      in(0xC0A80000, 16) ||  // private
      in(0xC6120000, 15) ||  // benchmarking
      in(0xC6336400, 24) ||  // documentation
      in(0xCB007100, 24) ||  // documentation
      in(0xE0000000, 4) ||   // multicast
      in(0xF0000000, 4)) {   // reserved and broadcast
    return AddressKind::kBlocked;
  }
  return AddressKind::kPublic;
}

std::uint32_t v4_at(const std::array<unsigned char, 16>& bytes, std::size_t offset) {
  return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
         (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

// The IPv6 forms that carry an IPv4 address in their last 32 bits are
// classified by that address: a translator or the host's own stack may
// deliver them there.
AddressKind classify_v6(const std::array<unsigned char, 16>& bytes) {
  const auto zeros = [&bytes](std::size_t from, std::size_t to) {
    return std::all_of(bytes.begin() + from, bytes.begin() + to,
                       [](unsigned char b) { return b == 0; });
  };
  const auto ones = [&bytes](std::size_t from, std::size_t to) {
    return std::all_of(bytes.begin() + from, bytes.begin() + to,
                       [](unsigned char b) { return b == 0xFF; });
  };
  const std::uint32_t tail = v4_at(bytes, 12);
  if (zeros(0, 12)) {
    if (tail == 1) {
      return AddressKind::kLoopback;  // ::1
    }
    if (tail == 0) {
      return AddressKind::kBlocked;  // ::
    }
    return classify_v4(tail);  // IPv4-compatible ::a.b.c.d
  }
  if (zeros(0, 10) && ones(10, 12)) {
    return classify_v4(tail);  // IPv4-mapped ::ffff:a.b.c.d
  }
  if (zeros(0, 8) && ones(8, 10) && zeros(10, 12)) {
    // IPv4-translated ::ffff:0:a.b.c.d; never loopback for a peer.
    return classify_v4(tail) == AddressKind::kPublic ? AddressKind::kPublic : AddressKind::kBlocked;
  }
  if (bytes[0] == 0x20 && bytes[1] == 0x02) {
    // 6to4 embeds an IPv4 address in bytes 2..5.
    return classify_v4(v4_at(bytes, 2)) == AddressKind::kPublic ? AddressKind::kPublic
                                                                : AddressKind::kBlocked;
  }
  if ((bytes[0] & 0xFE) == 0xFC ||                        // unique local fc00::/7
      (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) ||  // link-local fe80::/10
      (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0xC0) ||  // site-local fec0::/10
      bytes[0] == 0xFF ||                                 // multicast
      // NAT64, well-known 64:ff9b::/96 and local-use 64:ff9b:1::/48: a
      // translator delivers these to whatever IPv4 address they embed.
      (bytes[0] == 0x00 && bytes[1] == 0x64 && bytes[2] == 0xFF && bytes[3] == 0x9B) ||
      // Teredo 2001::/32: the relay delivers to the (inverted) client address
      // in the last 32 bits, which may be any address at all.
      (bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0x00 && bytes[3] == 0x00) ||
      // Benchmarking 2001:2::/48 and documentation 2001:db8::/32.
      (bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0x00 && bytes[3] == 0x02 &&
       bytes[4] == 0x00 && bytes[5] == 0x00) ||
      (bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0x0D && bytes[3] == 0xB8) ||
      // Discard-only 100::/64.
      (bytes[0] == 0x01 && zeros(1, 8))) {
    return AddressKind::kBlocked;
  }
  return AddressKind::kPublic;
}

// The resolver stops at a NUL and never sees percent escapes decoded, so a
// host holding either would be classified as one name and resolved as
// another ("localhost%00.example.com", "127.0.0.1%00.example.com"). Only
// plain hosts are classified.
bool is_plain_host_name(std::string_view encoded_host) {
  return std::none_of(encoded_host.begin(), encoded_host.end(),
                      [](unsigned char c) { return c == '%' || c < 0x20 || c == 0x7F; });
}

AddressKind classify_name(std::string host) {
  while (!host.empty() && host.back() == '.') {
    host.pop_back();
  }
  if (host.empty()) {
    return AddressKind::kBlocked;
  }
  if (host == "localhost" || host.ends_with(".localhost") || host == "localhost.localdomain" ||
      host == "ip6-localhost" || host == "ip6-loopback") {
    return AddressKind::kLoopback;
  }
  // Resolvers read all-numeric names ("2130706433", "0x7f.1", "127.1") as
  // IPv4 addresses; classify them as such.
  in_addr numeric{};
  if (inet_aton(host.c_str(), &numeric) != 0) {
    return classify_v4(ntohl(numeric.s_addr));
  }
  const bool looks_numeric =
      std::all_of(host.begin(), host.end(),
                  [](unsigned char c) { return std::isxdigit(c) || c == '.' || c == 'x'; }) &&
      std::isdigit(static_cast<unsigned char>(host.front()));
  return looks_numeric ? AddressKind::kBlocked : AddressKind::kPublic;
}

AddressKind classify_host(const boost::urls::url_view& url) {
  const std::string_view host(url.encoded_host().data(), url.encoded_host().size());
  if (!is_plain_host_name(host))
    return AddressKind::kBlocked;
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4: {
      const auto bytes = url.host_ipv4_address().to_bytes();
      return classify_v4((std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]});
    }
    case boost::urls::host_type::ipv6: {
      const auto bytes = url.host_ipv6_address().to_bytes();
      std::array<unsigned char, 16> copy{};
      std::copy(bytes.begin(), bytes.end(), copy.begin());
      return classify_v6(copy);
    }
    case boost::urls::host_type::name:
      return classify_name(ascii_lower(host));
    default:
      return AddressKind::kBlocked;
  }
}

}  // namespace

bool is_valid_url(std::string_view text) noexcept {
  return is_valid_url(text, UrlPolicy{});
}

bool is_allowed_address(std::span<const unsigned char> address, const UrlPolicy& policy) noexcept {
  AddressKind kind = AddressKind::kBlocked;
  if (address.size() == 4) {
    kind = classify_v4((std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) |
                       (std::uint32_t{address[2]} << 8) | std::uint32_t{address[3]});
  } else if (address.size() == 16) {
    std::array<unsigned char, 16> copy{};
    std::copy(address.begin(), address.end(), copy.begin());
    kind = classify_v6(copy);
  }
  return kind == AddressKind::kPublic || (kind == AddressKind::kLoopback && policy.allow_loopback);
}

bool is_valid_url(std::string_view text, const UrlPolicy& policy) noexcept {
  try {
    if (text.empty() || text.size() > 8192) {
      return false;
    }
    // A fragment never leaves the client, so it cannot make a URL unsafe.
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) {
      return false;
    }
    const boost::urls::url_view& url = *parsed;
    const std::string scheme = ascii_lower(url.scheme());
    if (scheme != "http" && scheme != "https") {
      return false;
    }
    if (!url.has_authority() || url.encoded_host().empty()) {
      return false;
    }
    // After an authority the path is empty or starts with "/"; anything else
    // means the parser ended the host early ("127.0.0.1%00.example.com"), so
    // the host checked would not be the host a client resolves.
    const auto path = url.encoded_path();
    if (!path.empty() && path.front() != '/') {
      return false;
    }
    if (url.has_port() && (url.port().empty() || url.port_number() == 0)) {
      return false;
    }
    switch (classify_host(url)) {
      case AddressKind::kPublic:
        return true;
      case AddressKind::kLoopback:
        return policy.allow_loopback;
      case AddressKind::kBlocked:
        return false;
    }
    return false;
  } catch (...) {
    return false;
  }
}

}  // namespace morv_core
