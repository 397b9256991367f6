/*
 * Pins down three decoders with different tolerance. The lenient one skips foreign characters and
 * throws when the length does not fit, while the strict and URL ones return an empty optional for
 * anything outside their exact form.
 */
#include "morv_core/base64.hpp"

#include <gtest/gtest.h>

#include <string>

#include "morv_core/errors.hpp"

namespace morv_core {
namespace {

TEST(Base64Test, EncodeMatchesRfc4648Vectors) {
  // The last case needs its explicit length to keep the NUL byte; its 6-bit groups 62, 63, 60, 0
  // reach both `+` and `/`.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF\x00", 3), "+/8A"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes);
    EXPECT_EQ(base64_decode_strict(text), bytes);
  }
}

TEST(Base64Test, LenientDecodeSkipsForeignCharactersAndStopsAtPadding) {
  EXPECT_EQ(base64_decode("Zm9v\nYmFy\r\n"), "foobar");
  EXPECT_EQ(base64_decode(" Zm 9v "), "foo");
  EXPECT_EQ(base64_decode("Zg==Zm9v"), "f");
  EXPECT_EQ(base64_decode("Zm9v*YmE="), "fooba");
}

// Five characters leave one over after a full group of four, and its 6 bits cannot fill a byte.
TEST(Base64Test, LenientDecodeRejectsLengthsThatDoNotFit) {
  EXPECT_THROW(base64_decode("Zm9"), morv_core::ValueError);
  EXPECT_THROW(base64_decode("Zg="), morv_core::ValueError);
  try {
    base64_decode("Zm9vY");
    FAIL() << "expected ValueError";
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(),
                 "Invalid base64-encoded string: number of data characters (5) cannot be 1 more "
                 "than a multiple of 4");
  }
}

TEST(Base64Test, StrictDecodeRejectsEverythingOutsideTheCanonicalForm) {
  const char* invalid[] = {
      "Zm9v\n", "Zm9v YmFy", "Zg=",      "Zg",   "Zg===", "Z===",
      "=Zm9",   "Zg==Zm9v",  "Zm9v-_A=", "Zm=v", "é===",  "Zm9vYmFy\r\n",
  };
  for (const char* text : invalid) {
    EXPECT_FALSE(base64_decode_strict(text).has_value()) << text;
  }
  EXPECT_EQ(base64_decode_strict(""), std::string());
}

TEST(Base64Test, UrlFormHasNoPaddingAndTheUrlSafeAlphabet) {
  // The first three bytes split into 62, 63, 62, 62, giving `-_--`; the lone fourth byte becomes
  // `AQ` with no padding.
  const std::string bytes("\xfb\xff\xbe\x01", 4);
  EXPECT_EQ(base64url_encode(bytes), "-_--AQ");
  EXPECT_EQ(base64url_decode("-_--AQ"), bytes);
  EXPECT_EQ(base64url_decode(""), std::string());
  for (const char* invalid : {"-_--AQ==", "+/+-AQ", "A", "AB CD"}) {
    EXPECT_FALSE(base64url_decode(invalid).has_value()) << invalid;
  }
}

}  // namespace
}  // namespace morv_core
