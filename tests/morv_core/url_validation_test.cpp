#include "morv_core/url_validation.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace morv_core
