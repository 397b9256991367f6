#include "morv_core/unicode_case.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morv_core {
namespace {

TEST(UnicodeCaseTest, MapsEveryScriptAsPythonDoes) {
  struct Case {
    std::string text, upper, lower, title, capitalize, swapcase, casefold;
  };
  for (const Case& c : std::vector<Case>{
           {"hello World", "HELLO WORLD", "hello world", "Hello World", "Hello world",
            "HELLO wORLD", "hello world"},
           {"éa b", "ÉA B", "éa b", "Éa B", "Éa b", "ÉA B", "éa b"},
           {"straße", "STRASSE", "straße", "Straße", "Straße", "STRASSE", "strasse"},
           {"ΟΔΟΣ ΟΔΟΣ.", "ΟΔΟΣ ΟΔΟΣ.", "οδος οδος.", "Οδος Οδος.", "Οδος οδος.", "οδος οδος.",
            "οδοσ οδοσ."},
           {"ǆungla", "ǄUNGLA", "ǆungla", "ǅungla", "ǅungla", "ǄUNGLA", "ǆungla"},
           {"ﬁne", "FINE", "ﬁne", "Fine", "Fine", "FINE", "fine"},
           {"İx", "İX", "i̇x", "İx", "İx", "i̇X", "i̇x"},
           {"they're 3rd", "THEY'RE 3RD", "they're 3rd", "They'Re 3Rd", "They're 3rd",
            "THEY'RE 3RD", "they're 3rd"},
           {"日本 abc", "日本 ABC", "日本 abc", "日本 Abc", "日本 abc", "日本 ABC", "日本 abc"},
           {std::string("a\xff"
                        "b"),
            std::string("A\xff"
                        "B"),
            std::string("a\xff"
                        "b"),
            std::string("A\xff"
                        "B"),
            std::string("A\xff"
                        "b"),
            std::string("A\xff"
                        "B"),
            std::string("a\xff"
                        "b")},
       }) {
    EXPECT_EQ(unicode_upper(c.text), c.upper) << c.text;
    EXPECT_EQ(unicode_lower(c.text), c.lower) << c.text;
    EXPECT_EQ(unicode_title(c.text), c.title) << c.text;
    EXPECT_EQ(unicode_capitalize(c.text), c.capitalize) << c.text;
    EXPECT_EQ(unicode_swapcase(c.text), c.swapcase) << c.text;
    EXPECT_EQ(unicode_casefold(c.text), c.casefold) << c.text;
  }
}

TEST(UnicodeCaseTest, CaseTestsNeedACasedCharacter) {
  EXPECT_TRUE(unicode_is_lower("straße 1"));
  EXPECT_FALSE(unicode_is_lower("Straße"));
  EXPECT_TRUE(unicode_is_upper("ÉTÉ!"));
  EXPECT_FALSE(unicode_is_upper("123"));
  EXPECT_FALSE(unicode_is_lower("日本"));
  EXPECT_TRUE(is_unicode_alpha(U'日'));
  EXPECT_FALSE(is_unicode_alpha(U'1'));
  EXPECT_TRUE(is_unicode_digit(U'7'));
  EXPECT_TRUE(is_unicode_space(U'\u3000'));
}

}  // namespace
}  // namespace morv_core
