/*
 * Checks that repair_json finds a JSON object or array inside surrounding text and returns the
 * input as a string when it finds none.
 */
#include "platform/json_repair/json_repair.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morv_core/errors.hpp"

namespace {

using morv_core::Json;
using platform::json_repair::repair_json;

TEST(RepairJson, WrappedObjectsAreFoundAndTheRestStaysText) {
  const std::vector<std::pair<std::string, Json>> cases = {
      {R"({"a": [1, 2]})", {{"a", {1, 2}}}},
      {"Here you go:\n```json\n{\"name\": \"Ada\"}\n```", {{"name", "Ada"}}},
      {"[1, 2]", Json::array({1, 2})},
      {"no json at all", "no json at all"},
      {"{broken", "{broken"},
      {"} backwards {", "} backwards {"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(repair_json(text), expected) << text;
  }
  // Nesting that is too deep raises an error; it isn't handed back as text the way "{broken" is.
  EXPECT_THROW(repair_json(std::string(100000, '[')), morv_core::RecursionError);
}

}  // namespace
