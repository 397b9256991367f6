// A reader written over the views must see the same answer from the text
// read in place as from the tree `read_json` makes of it.
#include "platform/json_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json_reader.hpp"
#include "tests/support/fixtures.hpp"

namespace {

// Everything a reader can ask of a value, members and elements included.
template <class View>
std::string probe(View value) {
  // Both views are flattened to one string, so two different types can be compared by a single
  // EXPECT_EQ. Each accessor is asked whatever the kind of value, so integer() on a text must
  // agree too, not just on numbers.
  std::string out = std::to_string(value.is_null()) + std::to_string(value.is_string()) +
                    std::to_string(value.is_array()) + std::to_string(value.is_object()) +
                    std::to_string(value.is_integer()) + std::to_string(value.is_float()) +
                    std::to_string(value.is_boolean()) + std::to_string(value.boolean()) +
                    std::to_string(value.truthy()) + " '" + std::string(value.text()) + "' " +
                    std::to_string(value.integer()) + " " + std::to_string(value.number()) + " " +
                    value.json().dump();
  for (View item : value.items()) {
    out += " [" + probe(item) + "]";
  }
  // "missing" is a member of none of the texts, so probing it covers a lookup that finds nothing;
  // the recursion stops there because an absent value is no object.
  for (const char* name : {"a", "b", "type", "usage", "missing"}) {
    if (value.is_object()) {
      out += std::string(" {") + name + ": " + probe(value[name]) + "}";
    }
  }
  return out;
}

TEST(JsonView, ReadsTheTextAsTheTreeReadsIt) {
  const std::vector<std::string> texts = {
      morv_test::read_fixture("openai/responses/text.json"),
      morv_test::read_fixture("anthropic/messages/web_search_citations.json"),
      R"({"a":1,"b":2,"a":3})",  // the last value of a repeated name
      // ... and past the size where names are found by hashing
      R"({"a":1,"c":1,"d":1,"e":1,"f":1,"g":1,"h":1,"i":1,"j":1,"k":1,"l":1,"m":1,"n":1,)"
      R"("o":1,"p":1,"q":1,"r":1,"s":1,"type":1,"b":[1],"o":2,"a":{"a":1,"a":2},"usage":3,"b":4})",
      R"({"a":{"type":"x","usage":null},"b":[{},[],"",0,0.0,false]})",
      R"([1,-1,9223372036854775807,18446744073709551615,-9223372036854775808,1.5,-0.0,1e2])",
      R"({"a":"text","b":true,"type":["t"],"usage":{"a":"é\u00e9"}})",
      R"("only text")",
      "17",
      "null",
  };
  for (const auto& text : texts) {
    // Declared inside the loop on purpose: just one document can exist at a time, so this one has
    // to be gone before the next text is parsed.
    const auto document = platform::JsonDocument::parse(text);
    ASSERT_TRUE(document.has_value()) << text;
    const morv_core::Json tree = platform::read_json(text);
    EXPECT_EQ(probe(document->root()), probe(platform::TreeView(tree))) << text;
    // Compares the tree with the reference parser as well; otherwise both views could agree on a
    // tree that was itself read differently.
    EXPECT_EQ(tree.dump(), morv_core::Json::parse(text).dump()) << text;
  }
}

TEST(JsonView, AnAbsentValueReadsAsNull) {
  const platform::TreeView absent;
  EXPECT_EQ(probe(absent), probe(platform::DomView()));
  EXPECT_TRUE(absent["a"]["b"].is_null());
  EXPECT_TRUE(absent.node().is_null());
}

TEST(JsonView, LeavesToTheTreeWhatTheReferenceParserDecides) {
  // Negative zero as an integer, a cut-off object, text after the value, a number beyond 64 bits,
  // a raw NUL and an empty text. The NUL case gives its length of 5, since a plain literal would
  // end at the NUL.
  const std::vector<std::string> declined = {
      "{\"n\":-0}", "{\"a\":", "[1]x", "123456789012345678901234567890", std::string("\"a\0b\"", 5),
      std::string()};
  for (const auto& text : declined) {
    EXPECT_FALSE(platform::JsonDocument::parse(text).has_value()) << text;
  }
  EXPECT_FALSE(platform::JsonDocument::parse("[[1]]", 1).has_value());
}

TEST(JsonView, OneDocumentAtATimeAndReadJsonMeanwhile) {
  auto first = platform::JsonDocument::parse(R"({"a":1})");
  ASSERT_TRUE(first.has_value());
  // The parser is lent: a second document waits, and read_json still reads.
  EXPECT_FALSE(platform::JsonDocument::parse("[2]").has_value());
  // Compares values and not only success: the tree must come out the same while the parser is lent
  // to `first`.
  EXPECT_EQ(platform::read_json(R"({"b":[2]})"), morv_core::Json::parse(R"({"b":[2]})"));
  EXPECT_EQ(first->root()["a"].integer(), 1);
  // The loan goes along with the move. Resetting the moved-from document must not give the parser
  // back, which the refused parse below shows, and `moved` must still read its text.
  auto moved = std::move(*first);
  first.reset();
  EXPECT_FALSE(platform::JsonDocument::parse("[2]").has_value());
  EXPECT_EQ(moved.root()["a"].integer(), 1);
  { const auto done = std::move(moved); }
  // The block above ended the last owner, so the parser is back and a new document can be made.
  EXPECT_TRUE(platform::JsonDocument::parse("[2]").has_value());
}

}  // namespace
