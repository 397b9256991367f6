#include "morv_core/utf8.hpp"

#include <gtest/gtest.h>

namespace morv_core {
namespace {

// "aé€😀": code points of 1, 2, 3 and 4 bytes.
const std::string kMixed = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";

TEST(Utf8, CountsAndCutsOnCodePointBoundaries) {
  EXPECT_EQ(utf8_length(kMixed), 4u);
  EXPECT_EQ(utf8_prefix(kMixed, 2), "a\xc3\xa9");
  EXPECT_EQ(utf8_prefix(kMixed, 10), kMixed);
  EXPECT_EQ(utf8_suffix(kMixed, 1), "\xf0\x9f\x98\x80");
  EXPECT_EQ(utf8_suffix(kMixed, 9), kMixed);
  // A byte budget never splits a character.
  EXPECT_EQ(utf8_prefix_bytes(kMixed, 5), "a\xc3\xa9");
  EXPECT_EQ(utf8_prefix_bytes(kMixed, 6), "a\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(utf8_prefix_bytes(kMixed, 0), "");
}

TEST(Utf8, DecodesLenientlyAndRejectsMalformedSequences) {
  const std::pair<std::string, bool> cases[] = {
      {kMixed, true},
      {std::string("\xc0\xaf"), false},          // overlong "/"
      {std::string("\xed\xa0\x80"), false},      // surrogate
      {std::string("\xf4\x90\x80\x80"), false},  // above U+10FFFF
      {std::string("\xe2\x82"), false},          // truncated
      {std::string("\x80"), false},              // lone continuation byte
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(is_valid_utf8(text), valid);
  }
  EXPECT_EQ(utf8_length(std::string("\xe2\x82")), 2u);  // each bad byte counts once
  std::string encoded;
  for (const char32_t cp : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600'}) {
    append_utf8(encoded, cp);
  }
  EXPECT_EQ(encoded, kMixed);
}

TEST(Utf8, RepairReplacesEachBadByteAndKeepsTheRest) {
  const std::string r = "\xef\xbf\xbd";
  const std::pair<std::string, std::string> cases[] = {
      {kMixed, kMixed},
      {"", ""},
      {"a\xff", "a" + r},
      {"\xe2\x82", r + r},                 // cut sequence
      {"\xc0\xaf", r + r},                 // overlong '/'
      {"\xed\xa0\x80x", r + r + r + "x"},  // surrogate
      {"\x80\xc3\xa9", r + "\xc3\xa9"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(to_valid_utf8(input), expected) << input;
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(input)));
  }
}

TEST(Utf8, PrintableFollowsPythonIsPrintable) {
  const std::pair<char32_t, bool> cases[] = {
      {U' ', true},           {U'a', true},       {U'\u00e9', true},  {U'\U0001F600', true},
      {U'\t', false},         {U'\x7f', false},   {U'\x85', false},   {U'\u00a0', false},
      {U'\u200b', false},     {U'\u2028', false}, {U'\ue000', false}, {U'\u3000', false},
      {U'\U000E0001', false},
  };
  for (const auto& [cp, printable] : cases) {
    EXPECT_EQ(is_printable(cp), printable) << static_cast<unsigned>(cp);
  }
}

}  // namespace
}  // namespace morv_core
