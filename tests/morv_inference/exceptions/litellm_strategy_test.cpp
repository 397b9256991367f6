// One table of edge cases for the strategy.
#include "morv_inference/exceptions/extractor_strategy/litellm_strategy.hpp"

#include <gtest/gtest.h>

#include "tests/morv_inference/exceptions/raw_errors.hpp"

namespace morv_inference::exceptions::extractor_strategy {
namespace {

using morv_core::Json;
using morv_test::decided_by;
using morv_test::expect_resolutions;

// The class path alone decides. litellm.NotFoundError stays ModelNotFoundError despite status 500,
// and the unlisted litellm.Other stays unresolved despite 429. The context window row gives
// ProviderInvalidArgsError even though its message speaks of a maximum context length.
TEST(LiteLLMExtractionStrategyTest, Resolutions) {
  LiteLLMExtractionStrategy strategy;
  expect_resolutions(
      strategy,
      {
          {"rate limit", {.class_path = "litellm.RateLimitError"}, "ProviderRateLimitError"},
          {"unavailable",
           {.class_path = "litellm.ServiceUnavailableError"},
           "ProviderOverloadedError"},
          {"context window",
           {.class_path = "litellm.ContextWindowExceededError",
            .message = "maximum context length is 10 tokens"},
           "ProviderInvalidArgsError"},
          {"budget", {.class_path = "litellm.BudgetExceededError"}, "ProviderRateLimitError"},
          {"unknown provider",
           {.class_path = "litellm.LiteLLMUnknownProvider"},
           "ModelNotFoundError"},
          {"not found",
           {.class_path = "litellm.NotFoundError", .status_code = 500},
           "ModelNotFoundError"},
          {"status is not read", {.class_path = "litellm.Other", .status_code = 429}, ""},
      });
  // The recorded value is the full class path, prefix included, just as it appears in the table.
  EXPECT_EQ(decided_by(strategy, {.class_path = "litellm.RateLimitError"}),
            Json({{"exception_name", "litellm.RateLimitError"}}));
}

}  // namespace
}  // namespace morv_inference::exceptions::extractor_strategy
