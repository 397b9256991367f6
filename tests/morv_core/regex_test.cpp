/*
 * Checks a regular-expression wrapper with Python-style semantics, using small patterns whose
 * results can be worked out by hand. Each test builds its Regex objects inline and shares nothing
 * with the others. Searches yield an optional-like match that is queried for groups and spans,
 * while substitution, splitting and listing are compared as whole strings or vectors. Empty
 * matches and text that is not plain ASCII get particular attention, since results there depend on
 * the exact scanning rules.
 */
#include "morv_core/regex.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"

namespace morv_core {
namespace {

TEST(Regex, SearchMatchAndFullmatchDifferInAnchoring) {
  const Regex digits(R"(\d+)");
  EXPECT_EQ(digits.search("ab 123 c")->group(), "123");
  EXPECT_FALSE(digits.match("ab 123"));
  EXPECT_EQ(digits.match("123ab")->group(), "123");
  EXPECT_FALSE(digits.fullmatch("123ab"));
  EXPECT_TRUE(digits.fullmatch("123"));
  EXPECT_EQ(digits.search("a1b22", 2)->group(), "22");
}

TEST(Regex, GroupsByIndexAndNameWithSpans) {
  const Regex pair(R"((?P<key>\w+)=(?P<value>\d+)?)");
  const auto m = pair.search("x  name=");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group("key"), "name");
  EXPECT_FALSE(m->group_opt("value"));
  // Spans are half-open offsets: x is at 0 and the spaces at 1 and 2, so the key runs from 3 up
  // to, but not including, 7. A group that took no part in the match starts at npos.
  EXPECT_EQ(m->span("key"), RegexMatch::Span(3, 7));
  EXPECT_EQ(m->span(2).first, std::string::npos);
  EXPECT_EQ(m->group_count(), 2u);
  EXPECT_THROW(m->group(3), IndexError);
  EXPECT_THROW(m->group("missing"), IndexError);
  EXPECT_EQ(m->groupdict().at("key"), "name");
}

TEST(Regex, FlagsAndPythonSyntax) {
  EXPECT_TRUE(Regex("hello", IGNORECASE).search("HeLLo"));
  EXPECT_EQ(Regex("^b", MULTILINE).find_all("a\nb\nb").size(), 2u);
  EXPECT_TRUE(Regex("a.b", DOTALL).search("a\nb"));
  EXPECT_FALSE(Regex("a.b").search("a\nb"));
  EXPECT_TRUE(Regex(R"((?<=\$)\d+)").search("cost $42"));
  // The two bytes are one UTF-8 code point, so this holds only if \d follows Unicode digits and
  // the subject is read as UTF-8.
  EXPECT_TRUE(Regex(R"(\d)").search("\xd9\xa3"));  // Arabic-Indic digit three
  EXPECT_TRUE(Regex(R"(end\Z)").search("the end"));
  // As in Python, \Z does not match before a trailing newline.
  EXPECT_FALSE(Regex(R"(end\Z)").search("the end\n"));
  EXPECT_TRUE(Regex(R"(\u00e9)").search("caf\xc3\xa9"));
  EXPECT_TRUE(Regex(R"((?P<q>['"]).*(?P=q))").search("say 'hi'"));
}

TEST(Regex, InvalidPatternRaisesValueError) {
  try {
    Regex("(unclosed");
    FAIL() << "no error";
  } catch (const ValueError& error) {
    EXPECT_NE(std::string(error.what()).find("missing closing parenthesis"), std::string::npos);
  }
}

TEST(Regex, SubFollowsPythonEmptyMatchRules) {
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      {"x*", "-", "abxd", "-a-b--d-"},
      {R"((\w+)@(\w+))", R"(\2 at \1)", "me@home", "home at me"},
      {R"((?P<w>\w+))", R"(<\g<w>>)", "a b", "<a> <b>"},
      {R"(a)", R"(\g<0>\n)", "ba", "ba\n"},
      {R"(o)", "0", "foo", "f00"},
      {"", "-", "ab", "-a-b-"},
  };
  // For x* on "abxd", empty matches before a and b each insert a dash, the x becomes one, and a
  // further empty match right after x adds another, then one at the end: -a-b--d-.
  for (const auto& [pattern, replacement, text, expected] : cases) {
    EXPECT_EQ(Regex(pattern).sub(text, replacement), expected) << pattern;
  }
  EXPECT_EQ(Regex("o").sub("foo", "0", 1), "f0o");
  EXPECT_EQ(Regex(R"(\d+)").sub("a1b22", [](const RegexMatch& m) { return "<" + m.group() + ">"; }),
            "a<1>b<22>");
  EXPECT_THROW(Regex("a").sub("a", R"(\3)"), ValueError);
  EXPECT_THROW(Regex("a").sub("a", R"(\q)"), ValueError);
}

TEST(Regex, SplitAndFindAll) {
  EXPECT_EQ(Regex(R"(,\s*)").split("a, b,c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Regex(R"((,))").split("a,b"), (std::vector<std::string>{"a", ",", "b"}));
  // Empty matches split too: at 0, around the x at 1, again at 2, and at the end, which leaves
  // empty strings between and around a and b.
  EXPECT_EQ(Regex("x*").split("axb"), (std::vector<std::string>{"", "a", "", "b", ""}));
  EXPECT_EQ(Regex(",").split("a,b,c", 1), (std::vector<std::string>{"a", "b,c"}));
  EXPECT_EQ(Regex(R"(\d)").find_all("a1b2"), (std::vector<std::string>{"1", "2"}));
  // With one group in the pattern, the list holds that group's text instead of the whole match.
  EXPECT_EQ(Regex(R"(k(\d))").find_all("k1 k2"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Regex("x").finditer("xax").size(), 2u);
}

TEST(Regex, InvalidUtf8SubjectDoesNotThrow) {
  // The literal is split because a hex escape would otherwise take the b as a further digit.
  EXPECT_TRUE(
      Regex("b").search(std::string("a\xff"
                                    "b",
                                    3)));
}

TEST(RegexEscape, EscapesSpecialCharacters) {
  EXPECT_EQ(regex_escape("a.b*c"), R"(a\.b\*c)");
  EXPECT_TRUE(Regex(regex_escape("1+1=2")).fullmatch("1+1=2"));
}

}  // namespace
}  // namespace morv_core
