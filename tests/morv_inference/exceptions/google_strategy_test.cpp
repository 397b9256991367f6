// One table of edge cases for the strategy.
#include "morv_inference/exceptions/extractor_strategy/google_strategy.hpp"

#include <gtest/gtest.h>

#include "tests/morv_inference/exceptions/raw_errors.hpp"

namespace morv_inference::exceptions::extractor_strategy {
namespace {

using morv_test::expect_resolutions;

// Pairs of fields show which one wins. Code 400 beats the DeadlineExceeded class and gives
// ProviderInvalidArgsError, and the quota message beats code 429 and gives ProviderBillingError.
// The mixed capitals in that message show that patterns ignore letter case.
TEST(GoogleExtractionStrategyTest, Resolutions) {
  GoogleExtractionStrategy strategy;
  // Message patterns may have words before the key phrase, as in "Request payload size", but not a
  // line break: "failed" on a first line keeps the same phrase on the second from matching. The
  // wording is strict as well, since "input token count" resolves and "input tokens count" does
  // not.
  expect_resolutions(
      strategy,
      {
          {"504", {.attributes = {{"code", 504}}}, "APITimeoutError"},
          {"503", {.attributes = {{"code", 503}}}, "ProviderOverloadedError"},
          {"500", {.attributes = {{"code", 500}}}, "ProviderInternalError"},
          {"404", {.attributes = {{"code", 404}}}, "ModelNotFoundError"},
          {"class without code",
           {.class_path = "google.genai.errors.NotFound"},
           "ModelNotFoundError"},
          {"status before class",
           {.class_path = "google.genai.errors.DeadlineExceeded", .attributes = {{"code", 400}}},
           "ProviderInvalidArgsError"},
          {"quota with billing details",
           {.message = "You EXCEEDED your current quota, check your Plan And Billing Details.",
            .attributes = {{"code", 429}}},
           "ProviderBillingError"},
          {"payload size",
           {.message = "Request payload size exceeds the limit: 20 MB"},
           "ContextOverflowError"},
          {"bytes limit",
           {.message = "Request exceeds the limit: 1024 bytes"},
           "ContextOverflowError"},
          {"input token count",
           {.message = "The input token count (999) exceeds the maximum number of tokens "
                       "allowed (100)."},
           "ContextOverflowError"},
          {"tokens after input",
           {.message = "The input tokens count (999) exceeds the maximum number of tokens "
                       "allowed (100)."},
           ""},
          {"after a line break", {.message = "failed\npayload size exceeds the limit"}, ""},
          {"code as text",
           {.class_path = "google.genai.errors.TooManyRequests", .code = "429"},
           "ProviderRateLimitError"},
      });
  // 504 is absent from the base table, and here it sits behind the other keys.
  EXPECT_EQ(strategy.status_code_mapping().keys().back(), 504);
  // Pins the table size, so adding or dropping a class entry means updating this number.
  EXPECT_EQ(strategy.exception_mapping().size(), 16u);
}

}  // namespace
}  // namespace morv_inference::exceptions::extractor_strategy
