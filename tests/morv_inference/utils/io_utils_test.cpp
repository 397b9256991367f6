#include "morv_inference/utils/io_utils.hpp"

#include <gtest/gtest.h>

#include <string>

#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "tests/support/fixtures.hpp"

namespace morv_inference::utils {
namespace {

using morv_core::LogLevel;

const std::string& png_bytes() {
  static const std::string bytes = morv_test::read_fixture("attachment/pixel.png");
  return bytes;
}

TEST(Base64ToBytesTest, AdmitsMediaAndReturnsOtherTextUnchanged) {
  const std::string png_text = morv_core::base64_encode(png_bytes());
  EXPECT_EQ(base64_to_bytes(png_text), Base64Value(MediaBytes{png_bytes()}));

  const std::string text_payload = morv_core::base64_encode("just some words\n");
  EXPECT_EQ(base64_to_bytes(text_payload), Base64Value(text_payload));
}

TEST(Base64ToBytesTest, InvalidBase64IsLoggedAtDebugAndReturned) {
  const std::string png_text = morv_core::base64_encode(png_bytes());
  const std::string cases[] = {
      png_text.substr(0, 8) + "\n" + png_text.substr(8),  // split over lines
      png_text + "\n",                                    // trailing line break
      "hello world",                                      // not base64 at all
      "Zm9vYmFy\xC3\xA9",                                 // non-ASCII
  };
  for (const std::string& value : cases) {
    morv_core::LogCapture capture;
    EXPECT_EQ(base64_to_bytes(value), Base64Value(value));
    EXPECT_EQ(
        capture.count(LogLevel::kDebug, "Value is not valid base64, returning original string."),
        1u);
  }
}

TEST(Base64ToBytesTest, AllowListVariants) {
  const std::string pdf_text =
      morv_core::base64_encode(morv_test::read_fixture("attachment/sample.pdf"));
  const std::string words = morv_core::base64_encode("plain words");

  // No allow-list: any valid base64 decodes, the empty text to zero bytes.
  EXPECT_EQ(base64_to_bytes(words, std::nullopt), Base64Value(MediaBytes{"plain words"}));
  EXPECT_EQ(base64_to_bytes("", std::nullopt), Base64Value(MediaBytes{""}));
  // Zero bytes are no image, audio or video.
  EXPECT_EQ(base64_to_bytes(""), Base64Value(std::string()));
  // An empty allow-list admits nothing.
  EXPECT_EQ(base64_to_bytes(pdf_text, std::vector<std::string>{}), Base64Value(pdf_text));
  // The default list does not admit documents; a caller's list can.
  EXPECT_EQ(base64_to_bytes(pdf_text), Base64Value(pdf_text));
  EXPECT_TRUE(std::holds_alternative<MediaBytes>(
      base64_to_bytes(pdf_text, std::vector<std::string>{"application/pdf"})));
  EXPECT_TRUE(std::holds_alternative<MediaBytes>(
      base64_to_bytes(pdf_text, std::vector<std::string>{"APPLICATION/*"})));
  EXPECT_TRUE(
      std::holds_alternative<MediaBytes>(base64_to_bytes(words, std::vector<std::string>{"*"})));
}

TEST(Base64ToBytesTest, NonTextJsonInputIsRejected) {
  for (const morv_core::Json& value :
       {morv_core::Json(42), morv_core::Json::binary({1, 2, 3}), morv_core::Json(nullptr)}) {
    try {
      base64_to_bytes(value);
      FAIL() << "expected ValueError";
    } catch (const morv_core::ValueError& error) {
      EXPECT_STREQ(error.what(), "Input must be a string.");
    }
  }
  EXPECT_EQ(base64_to_bytes(morv_core::Json("not base64!")), Base64Value("not base64!"));
}

TEST(WildcardMatchTest, ShellStylePatterns) {
  struct Case {
    const char* name;
    const char* pattern;
    bool matches;
  };
  const Case cases[] = {
      {"image/png", "image/*", true},
      {"image/png", "IMAGE/PNG", true},
      {"audio/wav", "audio/?av", true},
      {"audio/wav", "audio/?", false},
      {"video/mp4", "video/mp[0-9]", true},
      {"video/mpx", "video/mp[0-9]", false},
      {"text/plain", "[!i]*/*", true},
      {"image/png", "[!i]*/*", false},
      {"image/png", "image", false},
      {"image/png", "*", true},
      {"a[b", "a[b", true},
      {"", "*", true},
      {"image/png", "*/*g", true},
      {"image/pngx", "*/*g", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcard_match(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
  }
}

}  // namespace
}  // namespace morv_inference::utils
