#include "morv_core/json_depth.hpp"

#include <gtest/gtest.h>

#include <string>

#include "morv_core/errors.hpp"

namespace {

using morv_core::Json;

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonDepth, CountsContainersWithoutRecursing) {
  EXPECT_EQ(morv_core::json_depth(Json(1)), 0u);
  EXPECT_EQ(morv_core::json_depth(Json::array()), 1u);
  EXPECT_EQ(morv_core::json_depth(Json::parse(R"({"a": [1, {"b": []}], "c": 2})")), 4u);
  // Far deeper than any recursive walk could survive.
  Json deep = Json::array();
  for (int i = 0; i < 200000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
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
  EXPECT_NO_THROW(morv_core::parse_json(R"(["[[[\"[["])", 1));
}

TEST(JsonDepth, ParseFailuresAreDecodeErrors) {
  for (const char* text : {"", "{", "[1,]", "1e400", "-1e400", "{\"a\": 1e999}", "nul"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(morv_core::parse_json(text), morv_core::JSONDecodeError);
  }
  EXPECT_EQ(morv_core::parse_json(R"({"b": 1, "a": [true]})").dump(), R"({"b":1,"a":[true]})");
}

}  // namespace
