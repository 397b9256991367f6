/*
 * Checks that the two token limits of a ContextWindow may be absent or zero but not negative,
 * through create, repr and JSON.
 */
#include "morv_inference/schema/context_window.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include "morv_core/errors.hpp"
#include "morv_inference/schema/record.hpp"
#include "morv_inference/schema/token_usage.hpp"
#include "tests/support/error_message.hpp"

namespace morv_inference::schema {
namespace {

using morv_core::Json;
using std::nullopt;

using morv_test::value_error_of;

TEST(ContextWindow, LimitsAreOptionalAndNotNegative) {
  ContextWindow unknown = ContextWindow::create();
  EXPECT_FALSE(unknown.max_input_tokens.has_value());
  EXPECT_FALSE(unknown.max_output_tokens.has_value());
  // Zero is a real limit and prints as 0, distinct from an absent one.
  EXPECT_EQ(ContextWindow::create(0, 4096).repr(),
            "ContextWindow(max_input_tokens=0, max_output_tokens=4096)");
  EXPECT_THROW(ContextWindow::create(-1), ValidationError);
  // The missing key reads as no limit and is dumped as null instead of being dropped.
  EXPECT_EQ(ContextWindow::from_json(Json{{"max_output_tokens", 8}}).to_json().dump(),
            R"({"max_input_tokens":null,"max_output_tokens":8})");
}

}  // namespace
}  // namespace morv_inference::schema
