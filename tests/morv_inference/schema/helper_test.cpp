#include "morv_inference/schema/helper.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morv_inference::schema {
namespace {

struct RedactCase {
  std::string input;
  std::string expected;
};

class RedactUrlExamples : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactUrlExamples, MatchesWorkedExample) {
  EXPECT_EQ(redact_url(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, RedactUrlExamples,
    ::testing::Values(
        RedactCase{"https://example.com/api/models?page=2#top", "https://example.com/api/models"},
        RedactCase{"HTTPS://Example.COM:8443/api/Files;type=a?page=2#x",
                   "https://example.com:8443/api/Files"},
        RedactCase{"https://alice:s3cret@example.com:8443/api/files?page=2#top",
                   "https://***@example.com:8443/api/files"},
        RedactCase{"https://alice@example.com/api", "https://***@example.com/api"},
        RedactCase{"https://:s3cret@example.com/api", "https://***@example.com/api"},
        RedactCase{"http://example.com:0/x", "http://example.com/x"},
        RedactCase{"http://example.com:80/x", "http://example.com:80/x"},
        RedactCase{"example.com/api/models?page=2", "example.com/api/models?page=2"},
        RedactCase{"//example.com/api/models", "//example.com/api/models"},
        RedactCase{"http://[::1]:8080/x", "http://::1:8080/x"},
        RedactCase{"urn:example:item", "urn://example:item"}, RedactCase{"https://", "https://"},
        RedactCase{"https://example.com/api/models/very-long-model-name-0001/generate?page=2",
                   "https://example.com/api/models/very-long-model-nam..."},
        RedactCase{"http://[::1/x", "http://[::1/x"},
        RedactCase{"http://example.com:80a/x", "http://example.com:80a/x"},
        RedactCase{"http://example.com:70000/x", "http://example.com:70000/x"},
        RedactCase{"http://alice:s3cret@example.com:70000/x", "http://***@example.com:70000/x"},
        RedactCase{"//alice:s3cret@example.com/api", "//***@example.com/api"}));

TEST(RedactUrl, EmptyUserAndPasswordLeaveHostUnmasked) {
  EXPECT_EQ(redact_url("https://:@example.com/api"), "https://example.com/api");
}

TEST(RedactUrl, NoSecretOfUserInfoSurvives) {
  std::string redacted = redact_url("https://user:p@ss@example.com/a");
  EXPECT_EQ(redacted, "https://***@example.com/a");
  EXPECT_EQ(redacted.find("p@ss"), std::string::npos);
}

TEST(RedactUrl, CutAppliesToRedactedForm) {
  // 70 characters in, 40 characters once query and fragment are gone.
  std::string url = "https://example.com/abcdefghijklmnopqrst?q=0123456789012345678901#frag";
  ASSERT_EQ(url.size(), 70u);
  std::string redacted = redact_url(url);
  EXPECT_EQ(redacted, "https://example.com/abcdefghijklmnopqrst");
  EXPECT_EQ(redacted.size(), 40u);
}

TEST(RedactUrl, PlainShortUrlComesBackUnchanged) {
  EXPECT_EQ(redact_url("https://example.com/v1/chat"), "https://example.com/v1/chat");
  EXPECT_EQ(redact_url("no scheme at all, just text"), "no scheme at all, just text");
  EXPECT_EQ(redact_url(""), "");
}

TEST(RedactUrl, SemicolonOutsideLastSegmentStaysInPath) {
  EXPECT_EQ(redact_url("https://h.io/a;b/c;d"), "https://h.io/a;b/c");
}

TEST(RedactUrl, HonoursMaxLength) {
  EXPECT_EQ(redact_url("https://example.com/abc", 10), "https://ex...");
  EXPECT_EQ(redact_url("https://example.com/abc", 0), "...");
}

TEST(TruncateText, BoundaryAndZeroLength) {
  std::string fifty(50, 'a');
  EXPECT_EQ(truncate_text(fifty, 50), fifty);
  EXPECT_EQ(truncate_text(fifty + "b", 50), fifty + "...");
  EXPECT_EQ(truncate_text("", 0), "");
  EXPECT_EQ(truncate_text("x", 0), "...");
}

TEST(TruncateText, CountsCodePointsNotBytes) {
  std::string wide;
  for (int i = 0; i < 50; ++i)
    wide += "\xc3\xa9";  // é, two bytes each
  EXPECT_EQ(truncate_text(wide, 50), wide);
  EXPECT_EQ(truncate_text(wide, 2), "\xc3\xa9\xc3\xa9...");
  EXPECT_EQ(truncate_text("\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 1), "\xf0\x9f\x98\x80...");
}

}  // namespace
}  // namespace morv_inference::schema
