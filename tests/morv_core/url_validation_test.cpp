#include "morv_core/url_validation.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <utility>

namespace morv_core {
namespace {

TEST(IsValidUrl, AcceptsPublicHttpUrlsOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a?b=c", true},
      {"http://sub.example.org:8080/path", true},
      {"https://8.8.8.8/", true},
      {"https://[2606:4700::1111]/", true},
      {"HTTPS://Example.COM", true},
      {"", false},
      {"example.com", false},
      {"ftp://example.com/file", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"https://", false},
      {"http://localhost/", false},
      {"http://api.localhost/", false},
      {"http://127.0.0.1:8000/", false},
      {"http://10.1.2.3/", false},
      {"http://172.16.0.1/", false},
      {"http://192.168.1.1/", false},
      {"http://169.254.169.254/latest/meta-data", false},
      {"http://0.0.0.0/", false},
      {"http://100.64.0.1/", false},
      {"http://[::1]/", false},
      {"http://[fe80::1]/", false},
      {"http://[fd00::1]/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://2130706433/", false},
      {"http://0x7f.1/", false},
      {"http://example.com:0/", false},
      {"http://exa mple.com/", false},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(is_valid_url(url), expected) << url;
  }
}

// The resolver sees a host only up to a NUL and never decodes escapes, so a
// host that needs decoding is refused rather than classified as other text.
TEST(IsValidUrl, HostsThatResolveDifferentlyFromTheirTextAreRefused) {
  const UrlPolicy loopback{.allow_loopback = true};
  for (const char* url : {"http://localhost%00.example.com:8080/", "http://example%2Ecom/",
                          "http://127.0.0.1%00.example.com/", "http://ex%41mple.com/"}) {
    EXPECT_FALSE(is_valid_url(url)) << url;
    EXPECT_FALSE(is_valid_url(url, loopback)) << url;
  }
  EXPECT_FALSE(is_valid_url("http://example.com\x01/"));
  EXPECT_TRUE(is_valid_url("http://EXAMPLE.com/"));
}

TEST(IsValidUrl, FragmentsAreNeverSentSoTheyAreAccepted) {
  EXPECT_TRUE(is_valid_url("https://host.example/doc.pdf#page=2"));
  EXPECT_TRUE(is_valid_url("https://host.example/#"));
  EXPECT_FALSE(is_valid_url("http://127.0.0.1/doc.pdf#page=2"));
  EXPECT_FALSE(is_valid_url("#page=2"));
}

TEST(IsValidUrl, PolicyDecidesLoopbackAndResolvedAddresses) {
  const UrlPolicy strict;
  const UrlPolicy loopback{.allow_loopback = true};
  EXPECT_FALSE(is_valid_url("http://127.0.0.1:5000/v1", strict));
  EXPECT_TRUE(is_valid_url("http://127.0.0.1:5000/v1", loopback));
  EXPECT_FALSE(is_valid_url("http://10.0.0.1/", loopback));

  const unsigned char v4_loopback[] = {127, 0, 0, 1};
  const unsigned char v4_metadata[] = {169, 254, 169, 254};
  const unsigned char v4_public[] = {93, 184, 216, 34};
  unsigned char v6_mapped_private[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 1};
  EXPECT_FALSE(is_allowed_address(v4_loopback, strict));
  EXPECT_TRUE(is_allowed_address(v4_loopback, loopback));
  EXPECT_FALSE(is_allowed_address(v4_metadata, loopback));
  EXPECT_TRUE(is_allowed_address(v4_public, strict));
  EXPECT_FALSE(is_allowed_address(v6_mapped_private, loopback));
  EXPECT_FALSE(is_allowed_address(std::span<const unsigned char>(v4_public, 3), loopback));
}

// Every IPv6 spelling that lands on an IPv4 address is classified by that
// address, in a URL and as a resolved address alike; a zone id is refused.
TEST(IsValidUrl, Ipv6FormsOfPrivateTargetsAreRefused) {
  enum Target { kPublic, kLoopback, kPrivate };
  const std::pair<const char*, Target> cases[] = {
      {"::ffff:10.0.0.1", kPrivate},                       // IPv4-mapped
      {"::ffff:a9fe:a9fe", kPrivate},                      // mapped, hex
      {"0:0:0:0:0:ffff:192.168.0.1", kPrivate},            // mapped, written out
      {"::ffff:127.0.0.1", kLoopback},                     // mapped loopback
      {"::ffff:8.8.8.8", kPublic},                         // mapped public
      {"::10.0.0.1", kPrivate},                            // IPv4-compatible
      {"::a9fe:a9fe", kPrivate},                           // compatible, hex
      {"::127.0.0.1", kLoopback},                          // compatible loopback
      {"::ffff:0:10.0.0.1", kPrivate},                     // IPv4-translated
      {"::ffff:0:a9fe:a9fe", kPrivate},                    // translated, hex
      {"::ffff:0:127.0.0.1", kPrivate},                    // translated loopback
      {"64:ff9b::10.0.0.1", kPrivate},                     // NAT64
      {"64:ff9b::7f00:1", kPrivate},                       // NAT64 loopback
      {"64:ff9b:1::a9fe:a9fe", kPrivate},                  // local-use NAT64
      {"2002:a00:1::", kPrivate},                          // 6to4 of 10.0.0.1
      {"2002:7f00:1::1", kPrivate},                        // 6to4 of 127.0.0.1
      {"2002:808:808::1", kPublic},                        // 6to4 of 8.8.8.8
      {"2001:0:4136:e378:8000:63bf:f5ff:fffe", kPrivate},  // Teredo, client 10.0.0.1
      {"2001:0:4136:e378:8000:63bf:80ff:fffe", kPrivate},  // Teredo, client 127.0.0.1
      {"100::1", kPrivate},                                // discard-only
      {"::", kPrivate},                                    // unspecified
      {"::1", kLoopback},
      {"0:0:0:0:0:0:0:1", kLoopback},
      {"fe80::1", kPrivate},
      {"fd12:3456::1", kPrivate},
      {"2606:4700::1111", kPublic},
  };
  const UrlPolicy strict;
  const UrlPolicy loopback{.allow_loopback = true};
  for (const auto& [literal, target] : cases) {
    SCOPED_TRACE(literal);
    const std::string url = std::string("http://[") + literal + "]:8080/v1";
    EXPECT_EQ(is_valid_url(url, strict), target == kPublic);
    EXPECT_EQ(is_valid_url(url, loopback), target != kPrivate);
    in6_addr address{};
    ASSERT_EQ(inet_pton(AF_INET6, literal, &address), 1);
    const std::span<const unsigned char> bytes(address.s6_addr, 16);
    EXPECT_EQ(is_allowed_address(bytes, strict), target == kPublic);
    EXPECT_EQ(is_allowed_address(bytes, loopback), target != kPrivate);
  }
  for (const char* url : {"http://[fe80::1%25eth0]/", "http://[::ffff:127.0.0.1%25lo]/",
                          "http://[2606:4700::1111%25eth0]/", "http://[fe80::1%eth0]/"}) {
    EXPECT_FALSE(is_valid_url(url, loopback)) << url;
  }
}

}  // namespace
}  // namespace morv_core
