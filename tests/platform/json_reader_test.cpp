// The fast reader must be indistinguishable from the reference parser: the
// same values with the same number kinds and member order, the same errors.
#include "platform/json_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "tests/support/fixtures.hpp"

namespace {

using morv_core::Json;

// The dump, with each value's kind beside it: unsigned 1 and signed 1 dump
// alike but are different values to code that asks.
std::string shape(const Json& value) {
  std::string out;
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* node = pending.back();
    pending.pop_back();
    out += std::string(node->type_name()) + (node->is_number_unsigned() ? "u" : "") + ";";
    for (auto it = node->rbegin(); node->is_structured() && it != node->rend(); ++it) {
      pending.push_back(&*it);
    }
  }
  return out + value.dump();
}

std::string nested(std::size_t depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(ReadJson, MatchesTheReferenceParserValueForValue) {
  const std::vector<std::string> texts = {
      morv_test::read_fixture("openai/responses/text.json"),
      morv_test::read_fixture("openai/responses/tool_call.json"),
      R"({"b":1,"a":2,"c":{"z":[],"y":{}}})",
      R"({"a":1,"b":2,"a":3})",  // the first place, the last value
      R"([0,-0,-0.0,1,-1,1.0,1e2,1E-5,18446744073709551615,-9223372036854775808])",
      R"([123456789012345678901234567890,-9223372036854775809])",  // beyond 64 bits
      R"({"date":"2025-08-07","n":-0})",
      R"(["-0",-0.5,-0e1,-0E+1])",
      R"(["\u00e9\ud83d\ude00","a\u0000b","\"\\\/\b\f\n\r\t","é"])",
      "\xEF\xBB\xBF{\"bom\":true}",
      " \n\t{\"pad\" : [ true , false , null ] } \n",
      "42",
      "\"text\"",
      nested(5, "1"),
      nested(3, ""),
  };
  for (const auto& text : texts) {
    EXPECT_EQ(shape(platform::read_json(text)), shape(morv_core::parse_json(text))) << text;
  }
}

TEST(ReadJson, RaisesWhatTheReferenceParserRaises) {
  const std::vector<std::string> malformed = {
      "",
      "  ",
      "[1,]",
      "{\"a\":1",
      "[1] x",
      "1e400",
      "NaN",
      "[01]",
      "\"a\x01b\"",
      std::string("[\"a\0b\"]", 7),
      std::string("[1]\0", 4),
      "\"\\ud800\"",
      "\"\xff\"",
      "{a:1}",
      "'a'",
      "[1 2]",
  };
  for (const auto& text : malformed) {
    std::string expected;
    try {
      morv_core::parse_json(text);
      ADD_FAILURE() << "the reference parser accepts " << text;
    } catch (const morv_core::JSONDecodeError& error) {
      expected = error.what();
    }
    try {
      platform::read_json(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const morv_core::JSONDecodeError& error) {
      EXPECT_EQ(error.what(), expected) << text;
    }
  }
}

TEST(ReadJson, DepthLimitIsExactForEveryInnermostValue) {
  for (const std::string inner : {"", "1", "{}", "{\"a\":1}", "\"]]]\""}) {
    for (std::size_t limit : {1u, 2u, 7u, 512u}) {
      // `inner` adds a level of its own when it is a container.
      const std::size_t own = inner.starts_with("{") ? 1 : 0;
      const std::size_t at_limit = limit - own;
      if (at_limit == 0) {
        continue;
      }
      EXPECT_EQ(platform::read_json(nested(at_limit, inner), limit),
                morv_core::parse_json(nested(at_limit, inner), limit))
          << inner << " at " << limit;
      EXPECT_THROW(platform::read_json(nested(at_limit + 1, inner), limit),
                   morv_core::RecursionError)
          << inner << " past " << limit;
    }
  }
  EXPECT_THROW(platform::read_json(nested(100000, "1")), morv_core::RecursionError);
}

TEST(ReadJson, LargeDocumentsReadTheSame) {
  Json big = Json::array();
  for (int i = 0; i < 20000; ++i) {
    big.push_back({{"index", i}, {"text", "item " + std::to_string(i)}, {"score", i * 0.5}});
  }
  const std::string text = big.dump();
  ASSERT_GT(text.size(), 64u * 1024u);
  // Compared whole: a failure would print megabytes.
  EXPECT_TRUE(shape(platform::read_json(text)) == shape(morv_core::parse_json(text)));
  // A small document after a large one still reads through the reused buffers.
  EXPECT_EQ(platform::read_json(R"({"after":[1]})"), Json({{"after", {1}}}));
}

}  // namespace
