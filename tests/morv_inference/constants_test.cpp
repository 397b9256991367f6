#include "morv_inference/constants.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

std::set<std::string> keys_of(const std::string& templ) {
  std::set<std::string> keys;
  for (const auto& match : morv_inference::KEY_EXTRACTOR_REGEX.finditer(templ)) {
    keys.insert(match.group(1));
  }
  return keys;
}

TEST(KeyExtractorRegex, FindsSingleBracedKeysOnly) {
  struct Case {
    std::string templ;
    std::set<std::string> keys;
  };
  const Case cases[] = {
      {"Hello {name}!", {"name"}},
      {"{{name}}", {}},
      {"{a} and {{b}} and {c}", {"a", "c"}},
      {"{a} then {a} again", {"a"}},
      {"{}", {""}},
      {"{a}}", {}},
      {"{{a}", {}},
      {"{line\nbreak}", {}},
      {"{a{b}c}", {"a{b"}},
      {"{ {a} }", {" {a"}},
      {"{caf\xC3\xA9}", {"caf\xC3\xA9"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keys_of(c.templ), c.keys) << c.templ;
  }
}

TEST(LibraryConstants, HoldTheSharedValues) {
  EXPECT_EQ(morv_inference::INVOKER_DEFAULT_TIMEOUT, 30.0);
  EXPECT_EQ(morv_inference::REALTIME_SESSION_DEFAULT_TIMEOUT, 3600);
  EXPECT_EQ(morv_inference::INVOKER_PROPAGATED_MAX_RETRIES, 0);
  EXPECT_EQ(morv_inference::AZURE_OPENAI_URL_SUFFIX, "/openai/v1");
  EXPECT_TRUE(morv_inference::OPENAI_DEFAULT_URL.ends_with("/v1"));
  EXPECT_TRUE(morv_inference::JINA_DEFAULT_URL.ends_with("/v1"));
  EXPECT_EQ(morv_inference::DOCUMENT_MIME_TYPES,
            (std::set<std::string, std::less<>>{"application", "text"}));
}

}  // namespace
