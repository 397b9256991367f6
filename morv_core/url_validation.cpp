#include "morv_core/url_validation.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cctype>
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

AddressKind classify_v6(const std::array<unsigned char, 16>& bytes) {
  const bool zero_prefix_96 =
      std::all_of(bytes.begin(), bytes.begin() + 10, [](unsigned char b) { return b == 0; });
  const auto v4_tail = [&bytes] {
    return (std::uint32_t{bytes[12]} << 24) | (std::uint32_t{bytes[13]} << 16) |
           (std::uint32_t{bytes[14]} << 8) | std::uint32_t{bytes[15]};
  };
  if (zero_prefix_96 && bytes[10] == 0 && bytes[11] == 0) {
    const std::uint32_t tail = v4_tail();
    if (tail == 1) {
      return AddressKind::kLoopback;  // ::1
    }
    if (tail == 0) {
      return AddressKind::kBlocked;  // ::
    }
    return classify_v4(tail);  // IPv4-compatible
  }
  if (zero_prefix_96 && bytes[10] == 0xFF && bytes[11] == 0xFF) {
    return classify_v4(v4_tail());  // IPv4-mapped
  }
  if ((bytes[0] & 0xFE) == 0xFC ||                        // unique local fc00::/7
      (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) ||  // link-local fe80::/10
      (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0xC0) ||  // site-local fec0::/10
      bytes[0] == 0xFF ||                                 // multicast
      (bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0x0D && bytes[3] == 0xB8) ||
      (bytes[0] == 0x00 && bytes[1] == 0x64 && bytes[2] == 0xFF && bytes[3] == 0x9B)) {
    return AddressKind::kBlocked;  // also documentation and NAT64 prefixes
  }
  if (bytes[0] == 0x20 && bytes[1] == 0x02) {
    // 6to4 embeds an IPv4 address in bytes 2..5.
    const std::uint32_t embedded = (std::uint32_t{bytes[2]} << 24) |
                                   (std::uint32_t{bytes[3]} << 16) |
                                   (std::uint32_t{bytes[4]} << 8) | std::uint32_t{bytes[5]};
    return classify_v4(embedded) == AddressKind::kPublic ? AddressKind::kPublic
                                                         : AddressKind::kBlocked;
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
