// One table of edge cases for the strategy.
#include "morv_inference/exceptions/extractor_strategy/anthropic_strategy.hpp"

#include <gtest/gtest.h>

#include "tests/morv_inference/exceptions/raw_errors.hpp"

namespace morv_inference::exceptions::extractor_strategy {
namespace {

using morv_core::Json;
using morv_test::expect_resolutions;

// Pins which part of a raw error wins when several could match. The error type in the body comes
// before the message text: the first row carries a too-long message (5 > 1) and still resolves as
// overloaded. A body type of invalid_request_error leaves the choice to the message, and a 400
// whose message matches no phrase ends as ProviderInvalidArgsError.
TEST(AnthropicExtractionStrategyTest, Resolutions) {
  AnthropicExtractionStrategy strategy;
  // A row holds a label, the raw fields and the expected class name, left empty where nothing
  // should match. The too-long phrase tolerates capitals and runs of spaces but needs the token
  // counts, while the credit phrase fails on one extra space or a preceding line. A body that is
  // plain text must not stop the class path from deciding, and class paths match whole.
  expect_resolutions(
      strategy,
      {
          {"overloaded body",
           {.message = "prompt is too long: 5 tokens > 1 maximum",
            .status_code = 400,
            .body = Json{{"error", {{"type", "overloaded_error"}}}}},
           "ProviderOverloadedError"},
          {"api_error body",
           {.status_code = 500, .body = Json{{"error", {{"type", "api_error"}}}}},
           "ProviderInternalError"},
          {"prompt too long",
           {.message = "prompt is too long: 250 tokens > 200 maximum",
            .status_code = 400,
            .body = Json{{"error", {{"type", "invalid_request_error"}}}}},
           "ContextOverflowError"},
          {"capitals and spaces",
           {.message = "PROMPT   IS  TOO LONG: 250 TOKENS > 200 MAXIMUM", .status_code = 400},
           "ContextOverflowError"},
          {"without counts",
           {.message = "prompt is too long", .status_code = 400},
           "ProviderInvalidArgsError"},
          {"credit balance",
           {.message = "Your credit balance is too low", .status_code = 400},
           "ProviderBillingError"},
          {"two spaces",
           {.message = "Your credit balance  is too low", .status_code = 400},
           "ProviderInvalidArgsError"},
          {"second line",
           {.message = "request failed\nYour credit balance is too low", .status_code = 400},
           "ProviderInvalidArgsError"},
          {"body is text",
           {.class_path = "anthropic.AnthropicError", .body = Json("oops")},
           "ModelNotFoundError"},
          {"error member is text",
           {.class_path = "anthropic.AnthropicError", .body = Json{{"error", "oops"}}},
           "ModelNotFoundError"},
          {"outside the table", {.class_path = "anthropic.APIError"}, ""},
          {"subclass path", {.class_path = "anthropic.MyRateLimitError"}, ""},
      });
}

}  // namespace
}  // namespace morv_inference::exceptions::extractor_strategy
