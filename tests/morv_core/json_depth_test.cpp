/*
 * Exercises the JSON depth counter and the depth-limited parser on text built by two helpers, one
 * for nested arrays and one for wide objects. Depth is tried at the limit and one past it, and
 * refusals are split into recursion errors for nesting and decode errors for bad text. For
 * repeated names, the parser's dump is compared with that of `Json::parse`. The last two tests
 * parse very wide objects, which finish quickly only while the cost per member stays constant.
 */
#include "morv_core/json_depth.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/errors.hpp"
#include "tests/support/colliding_names.hpp"

namespace {

using morv_core::Json;

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// {"m0":0,"m1":1,...} with `count` members, then `tail` inside the braces.
std::string wide_object(std::size_t count, const std::string& tail = "") {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) {
    text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  }
  // The loop leaves a trailing comma, so a last member must follow or the text would not parse.
  // With a count of 2 and no tail the result is {"m0":0,"m1":1,"end":true}.
  text += tail.empty() ? "\"end\":true" : tail;
  return text + "}";
}

TEST(JsonDepth, CountsContainersWithoutRecursing) {
  EXPECT_EQ(morv_core::json_depth(Json(1)), 0u);
  EXPECT_EQ(morv_core::json_depth(Json::array()), 1u);
  // The outer object is level 1, the array under "a" 2, the object inside it 3 and the empty array
  // under "b" 4.
  EXPECT_EQ(morv_core::json_depth(Json::parse(R"({"a": [1, {"b": []}], "c": 2})")), 4u);
  // Far deeper than any recursive walk could survive.
  Json deep = Json::array();
  for (int i = 0; i < 200000; ++i) {
    Json outer = Json::array();
    // Moving keeps each pass constant in cost; a copy would walk the whole nest built so far.
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  // The empty array at the start counts as one level, and the loop wraps it 200000 times.
  EXPECT_EQ(morv_core::json_depth(deep), 200001u);
  EXPECT_THROW(morv_core::check_json_depth(deep), morv_core::RecursionError);
}

TEST(JsonDepth, ParseAcceptsTheLimitAndRefusesOneMore) {
  EXPECT_NO_THROW(morv_core::parse_json(nested_arrays(morv_core::kMaxJsonDepth)));
  EXPECT_THROW(morv_core::parse_json(nested_arrays(morv_core::kMaxJsonDepth + 1)),
               morv_core::RecursionError);
  EXPECT_THROW(morv_core::parse_json(nested_arrays(100000)), morv_core::RecursionError);
  // Brackets inside strings, escaped quotes included, are not nesting.
  EXPECT_EQ(morv_core::parse_json(R"(["[[[\"[[", "]"])").size(), 2u);
  // With a limit of 1 the outer array just fits, so counting a single bracket from inside the
  // string would make this throw.
  EXPECT_NO_THROW(morv_core::parse_json(R"(["[[[\"[["])", 1));
}

TEST(JsonDepth, ParseFailuresAreDecodeErrors) {
  // The large exponents are well-formed but exceed the range of a double; they must be refused,
  // not turned into infinity.
  for (const char* text : {"", "{", "[1,]", "1e400", "-1e400", "{\"a\": 1e999}", "nul"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(morv_core::parse_json(text), morv_core::JSONDecodeError);
  }
  EXPECT_EQ(morv_core::parse_json(R"({"b": 1, "a": [true]})").dump(), R"({"b":1,"a":[true]})");
}

// nlohmann's own reader is the reference: parse_json only builds faster.
TEST(JsonDepth, ARepeatedNameKeepsItsFirstPlaceAndTakesTheLastValue) {
  const std::string texts[] = {
      R"({"a":1,"b":2,"a":3})",
      R"({"a":{"x":[1]},"b":2,"a":"scalar over an object"})",
      R"({"a":1,"a":null})",
      R"([{"a":1,"a":2},{"a":3,"b":{"c":1,"c":{"d":1,"d":2}},"a":4}])",
      // Past the size where names are found by hashing.
      wide_object(40, R"("m3":"late","m39":[3],"m0":{"m0":1,"m0":2},"m40":40,"m3":"later")"),
      wide_object(5000, R"("m4999":"last","m17":null,"m0":-1)"),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    EXPECT_EQ(morv_core::parse_json(text).dump(), Json::parse(text).dump());
  }
}

// Building through the object's own linear search makes this take minutes.
TEST(JsonDepth, ParsesAWideObjectInTimeLinearInItsMembers) {
  constexpr std::size_t kMembers = 600000;
  // The tail repeats the first and the last name, so the member count stays at kMembers while both
  // values are replaced in place.
  const Json parsed = morv_core::parse_json(wide_object(kMembers, R"("m0":"again","m599999":0)"));
  ASSERT_EQ(parsed.size(), kMembers);
  EXPECT_EQ(parsed.begin().key(), "m0");
  EXPECT_EQ(parsed.begin().value(), "again");
  EXPECT_EQ(parsed["m543210"], 543210);
  EXPECT_EQ(parsed.back(), 0);
}

// With the names placed by a hash anyone can compute, these names share one
// slot and building the object takes minutes.
TEST(JsonDepth, ParsesNamesThatShareOneStandardHashInLinearTime) {
  const tests::CollidingNames names;
  std::string text = "{";
  for (std::size_t n = 0; n < names.size(); ++n) {
    text += "\"" + names.name(n) + "\":" + std::to_string(n) + ",";
  }
  // Repeating the first name after the whole run checks replacement among colliding names; the
  // size below must not grow.
  text += "\"" + names.name(0) + "\":\"again\"}";
#if defined(__GLIBCXX__)
  // The names collide under libstdc++'s 64-bit string hash, so the collision is asserted only
  // there; the parse itself is tested on every platform.
  if constexpr (sizeof(std::size_t) == 8) {
    const std::size_t shared = std::hash<std::string_view>{}(names.name(0));
    for (const std::size_t n : {std::size_t{1}, std::size_t{4097}, names.size() - 1}) {
      ASSERT_EQ(std::hash<std::string_view>{}(names.name(n)), shared) << n;
    }
  }
#endif

  const Json parsed = morv_core::parse_json(text);
  ASSERT_EQ(parsed.size(), names.size());
  EXPECT_EQ(parsed.begin().key(), names.name(0));
  EXPECT_EQ(parsed.begin().value(), "again");
  EXPECT_EQ(parsed.back(), names.size() - 1);
  EXPECT_EQ(parsed[names.name(200000)], 200000);
}

}  // namespace
