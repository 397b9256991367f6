/*
 * Checks the library's shared constants: which placeholders the key pattern finds in a template,
 * that document types are bare top-level names, and that the tables can be used during static
 * initialisation.
 */
#include "morv_inference/constants.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>

namespace {

// Group 1 is the text between the braces. Collecting into a set folds repeats, so "{a} then {a}
// again" gives one key.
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
  // Doubled braces on either side prevent a match, and so does a line break inside. An inner
  // opening brace is taken as part of the key: "{a{b}c}" yields "a{b".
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

// Document types are top-level MIME types: a type's own top level decides.
TEST(LibraryConstants, DocumentTypesAreTopLevelMimeTypes) {
  for (const std::string& type : morv_inference::DOCUMENT_MIME_TYPES) {
    EXPECT_EQ(type.find('/'), std::string::npos) << type;
  }
  EXPECT_TRUE(morv_inference::DOCUMENT_MIME_TYPES->contains("application"));
  EXPECT_FALSE(morv_inference::DOCUMENT_MIME_TYPES->contains("image"));
}

// Readable from another file's static initialiser, whatever the link order.
const std::size_t kScopesAtStartup = morv_inference::GOOGLE_SCOPES.size();

TEST(LibraryConstants, TablesAreReadableFromStaticInitialisers) {
  EXPECT_EQ(kScopesAtStartup, morv_inference::GOOGLE_SCOPES.size());
  EXPECT_GT(kScopesAtStartup, 0u);
}

}  // namespace
