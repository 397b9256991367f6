// One table of edge cases for the strategy.
#include "morv_inference/exceptions/extractor_strategy/zududore_strategy.hpp"

#include <gtest/gtest.h>

#include "tests/morv_inference/exceptions/raw_errors.hpp"

namespace morv_inference::exceptions::extractor_strategy {
namespace {

using morv_core::Json;
using morv_test::expect_resolutions;

// The number is read from the "status" attribute and not from status_code, which is why 429
// resolves in one row and not in the other. It must also be a number: with the text "429" the
// class path decides and gives APIConnectionError instead of a rate limit.
TEST(ZuduDoreExtractionStrategyTest, Resolutions) {
  ZuduDoreExtractionStrategy strategy;
  // Placed under error.metadata in the body, this marker outranks the status: the row carries
  // status 500 and still resolves to ProviderRateLimitError.
  const Json budget = {{"limit_source", "openrouter_in_flight_budget"}};
  expect_resolutions(
      strategy,
      {
          {"budget",
           {.body = Json{{"error", {{"metadata", budget}}}}, .attributes = {{"status", 500}}},
           "ProviderRateLimitError"},
          {"402", {.attributes = {{"status", 402}}}, "ProviderBillingError"},
          {"408", {.attributes = {{"status", 408}}}, "APITimeoutError"},
          {"429", {.attributes = {{"status", 429}}}, "ProviderRateLimitError"},
          {"status as text",
           {.class_path = "zududore_sdk._core.errors.ZuduDoreAPIConnectionError",
            .attributes = {{"status", "429"}}},
           "APIConnectionError"},
          {"validation error",
           {.class_path = "zududore_sdk._core.errors.ZuduDoreAPIResponseValidationError"},
           "ProviderInternalError"},
          {"status_code is not read", {.status_code = 429}, ""},
          {"messages are not read", {.message = "Rate limit reached for requests"}, ""},
      });
}

}  // namespace
}  // namespace morv_inference::exceptions::extractor_strategy
