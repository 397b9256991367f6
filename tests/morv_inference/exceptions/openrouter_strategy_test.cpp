// One table of edge cases for the strategy.
#include "morv_inference/exceptions/extractor_strategy/openrouter_strategy.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/morv_inference/exceptions/raw_errors.hpp"

namespace morv_inference::exceptions::extractor_strategy {
namespace {

using morv_core::Json;
using morv_test::expect_resolutions;

// Checks which error class the OpenRouter strategy picks when an error body may carry a
// limit_source marker. The table runs through expect_resolutions, which parses each raw error and
// compares class names. The in-flight budget marker outranks both status 402 and the code
// insufficient_quota, turning what would be billing into ProviderRateLimitError. Without a usable
// marker, the code, status or message decides. The checks after the table pin the mappings and the
// marker lookup directly.
TEST(OpenRouterOpenAIExtractionStrategyTest, Resolutions) {
  OpenRouterOpenAIExtractionStrategy strategy;
  const Json budget = {{"limit_source", "openrouter_in_flight_budget"}};
  expect_resolutions(
      strategy,
      {
          {"budget under error.metadata",
           {.status_code = 402,
            .code = "insufficient_quota",
            .body = Json{{"error", {{"metadata", budget}}}}},
           "ProviderRateLimitError"},
          {"budget under top-level metadata",
           {.body = Json{{"metadata", budget}}},
           "ProviderRateLimitError"},
          {"error map without metadata hides the top level",
           {.code = "model_not_found",
            .body = Json{{"error", {{"message", "x"}}}, {"metadata", budget}}},
           "ModelNotFoundError"},
          {"other limit source ignores the code",
           {.message = "x",
            .status_code = 402,
            .code = "rate_limit_exceeded",
            .body = Json{{"metadata", {{"limit_source", "per_key"}}}}},
           "ProviderBillingError"},
          {"empty limit source",
           {.code = "context_length_exceeded", .body = Json{{"metadata", {{"limit_source", ""}}}}},
           "ContextOverflowError"},
          {"limit source not text",
           {.code = "context_length_exceeded", .body = Json{{"metadata", {{"limit_source", 3}}}}},
           "ContextOverflowError"},
          {"body not a map",
           {.code = "context_length_exceeded", .body = Json("text")},
           "ContextOverflowError"},
          {"402 is billing", {.status_code = 402}, "ProviderBillingError"},
          {"408 is a timeout", {.status_code = 408}, "APITimeoutError"},
          {"402 as a text code", {.code = "402"}, "ProviderBillingError"},
          {"throttle prose still a rate limit",
           {.message = "exceeded token rate limit", .code = "insufficient_quota"},
           "ProviderRateLimitError"},
      });
  // The vectors are compared in order, so moving a key fails this as surely as adding one; 408 has
  // to stay last.
  EXPECT_EQ(strategy.status_code_mapping().keys(),
            (std::vector<int>{404, 400, 401, 402, 403, 429, 500, 503, 422, 529, 408}));
  EXPECT_EQ(strategy.response_detail_mapping().size(), 6u);
  // An error map takes over the lookup even when it is empty: the budget in the top-level metadata
  // is not consulted, and the result is a null Json.
  EXPECT_EQ(extract_openrouter_limit_source(Json{{"error", Json::object()}, {"metadata", budget}}),
            Json());
}

}  // namespace
}  // namespace morv_inference::exceptions::extractor_strategy
