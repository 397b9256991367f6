// One table of edge cases for the strategy.
#include "morv_inference/exceptions/extractor_strategy/langchain_strategy.hpp"

#include <gtest/gtest.h>

#include "tests/morv_inference/exceptions/raw_errors.hpp"

namespace morv_inference::exceptions::extractor_strategy {
namespace {

using morv_core::Json;
using morv_test::decided_by;
using morv_test::expect_resolutions;

// Only the error_code attribute decides. In the first row MODEL_NOT_FOUND wins although class,
// message and status all point to a rate limit, and in the last row the same class and status
// without a code resolve to nothing. Codes are compared exactly, so "model_not_found" is not
// recognised.
TEST(LangChainExtractionStrategyTest, Resolutions) {
  LangChainExtractionStrategy strategy;
  expect_resolutions(
      strategy, {
                    {"model not found",
                     {.class_path = "openai.RateLimitError",
                      .message = "rate limit reached",
                      .status_code = 429,
                      .attributes = {{"error_code", "MODEL_NOT_FOUND"}}},
                     "ModelNotFoundError"},
                    {"parsing",
                     {.attributes = {{"error_code", "OUTPUT_PARSING_FAILURE"}}},
                     "ProviderInternalError"},
                    {"coercion",
                     {.attributes = {{"error_code", "MESSAGE_COERCION_FAILURE"}}},
                     "ProviderInvalidArgsError"},
                    {"letter case", {.attributes = {{"error_code", "model_not_found"}}}, ""},
                    {"unknown code", {.attributes = {{"error_code", "OTHER"}}}, ""},
                    {"no code", {.class_path = "openai.RateLimitError", .status_code = 429}, ""},
                });
  // The code is recorded as response_detail, which shows that it is resolved in the response
  // detail stage and not as a status or a message.
  EXPECT_EQ(decided_by(strategy, {.attributes = {{"error_code", "MODEL_NOT_FOUND"}}}),
            Json({{"response_detail", "MODEL_NOT_FOUND"}}));
}

}  // namespace
}  // namespace morv_inference::exceptions::extractor_strategy
