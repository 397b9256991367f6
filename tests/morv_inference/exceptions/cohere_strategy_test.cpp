// One table of edge cases for the strategy.
#include "morv_inference/exceptions/extractor_strategy/cohere_strategy.hpp"

#include <gtest/gtest.h>

#include "tests/morv_inference/exceptions/raw_errors.hpp"

namespace morv_inference::exceptions::extractor_strategy {
namespace {

using morv_test::expect_resolutions;

// A matching message outranks the class path: a BadRequestError whose text says the input is too
// long becomes ContextOverflowError. The message patterns are broad, so even "invalid value for
// max tokens" counts as an overflow, but the text has to stand on the first line.
TEST(CohereExtractionStrategyTest, Resolutions) {
  CohereExtractionStrategy strategy;
  // Class paths need the full module path, so cohere.errors.TooManyRequestsError without its
  // submodule finds nothing. A bare status of 429 finds nothing either, because this strategy
  // works from class path and message.
  expect_resolutions(
      strategy,
      {
          {"too many requests",
           {.class_path = "cohere.errors.too_many_requests_error.TooManyRequestsError"},
           "ProviderRateLimitError"},
          {"bad request with long input",
           {.class_path = "cohere.errors.bad_request_error.BadRequestError",
            .message = "input is too long for the model"},
           "ContextOverflowError"},
          {"context holds text", {.message = "context too long"}, "ContextOverflowError"},
          {"max tokens in any sense",
           {.message = "invalid value for max tokens"},
           "ContextOverflowError"},
          {"capitals", {.message = "TOKEN LIMIT"}, "ContextOverflowError"},
          {"second line", {.message = "failed\ninput too long"}, ""},
          {"not found",
           {.class_path = "cohere.errors.not_found_error.NotFoundError"},
           "ProviderInvalidArgsError"},
          {"gateway timeout",
           {.class_path = "cohere.errors.gateway_timeout_error.GatewayTimeoutError"},
           "ProviderOverloadedError"},
          {"status is not read", {.status_code = 429}, ""},
          {"package-level path", {.class_path = "cohere.errors.TooManyRequestsError"}, ""},
      });
}

}  // namespace
}  // namespace morv_inference::exceptions::extractor_strategy
