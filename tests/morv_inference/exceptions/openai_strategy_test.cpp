// One table of edge cases for the strategy.
#include "morv_inference/exceptions/extractor_strategy/openai_strategy.hpp"

#include <gtest/gtest.h>

#include "tests/morv_inference/exceptions/raw_errors.hpp"

namespace morv_inference::exceptions::extractor_strategy {
namespace {

using morv_core::Json;
using morv_test::decided_by;
using morv_test::expect_resolutions;

// The code can play two parts. A textual one such as "rate_limit_exceeded" is looked up as a
// response detail, while a number or a string of digits serves as the status. A status_code of 0
// counts as absent, so code "404" takes over and gives ModelNotFoundError. A boolean is not taken
// for a number.
TEST(OpenAIExtractionStrategyTest, Resolutions) {
  OpenAIExtractionStrategy strategy;
  // The code insufficient_quota means billing unless the message speaks of throttling on its first
  // line; the same prose after a line break leaves it as billing. Similar messages must stay
  // distinct: "Requested 9000 tokens, max 8192 tokens" is a context overflow, but with "per
  // minute" it is a rate limit. The class path comes last, and openai.ConflictError maps to
  // ProviderOverloadedError.
  expect_resolutions(
      strategy,
      {
          {"insufficient_quota with throttle prose",
           {.message = "Requests to the deployment have exceeded token rate limit of your "
                       "current pricing tier.",
            .code = "insufficient_quota"},
           "ProviderRateLimitError"},
          {"insufficient_quota with billing prose",
           {.message = "You exceeded your current quota, please check your plan and billing "
                       "details.",
            .code = "insufficient_quota"},
           "ProviderBillingError"},
          {"throttle prose on the second line is billing",
           {.message = "Quota reached\nexceeded token rate limit", .code = "insufficient_quota"},
           "ProviderBillingError"},
          {"code in other letter case", {.message = "odd", .code = "INSUFFICIENT_QUOTA"}, ""},
          {"billing status error is billing",
           {.class_path = "openai.RateLimitError",
            .message = "quota gone",
            .status_code = 429,
            .code = "insufficient_quota"},
           "ProviderBillingError"},
          {"numeric code is a status", {.attributes = {{"code", 429}}}, "ProviderRateLimitError"},
          {"digit code is a status", {.code = "429"}, "ProviderRateLimitError"},
          {"status_code as text",
           {.attributes = {{"status_code", "503"}}},
           "ProviderOverloadedError"},
          {"zero status falls back to the code",
           {.attributes = {{"status_code", 0}, {"code", "404"}}},
           "ModelNotFoundError"},
          {"textual code", {.code = "rate_limit_exceeded"}, "ProviderRateLimitError"},
          {"context code", {.code = "context_length_exceeded"}, "ContextOverflowError"},
          {"boolean code", {.attributes = {{"code", true}}}, ""},
          {"rate limit not set",
           {.message = "Rate limit not set for this model"},
           "ProviderInvalidArgsError"},
          {"rate limit reached",
           {.message = "Rate limit reached for requests"},
           "ProviderRateLimitError"},
          {"requested over max",
           {.message = "Requested 9000 tokens, max 8192 tokens"},
           "ContextOverflowError"},
          {"per-minute request",
           {.message = "Requested 9000 tokens per minute, max 8192 tokens"},
           "ProviderRateLimitError"},
          {"context window",
           {.message = "Your input exceeds the context window of this model"},
           "ContextOverflowError"},
          {"no healthy upstream", {.message = "no healthy upstream"}, "ProviderInternalError"},
          {"credits on the second line", {.message = "402\nInsufficient credits"}, ""},
          {"empty message", {.message = ""}, ""},
          {"invalid api key",
           {.message = "Incorrect API key provided: sk-***"},
           "ProviderAuthError"},
          {"conflict is overloaded",
           {.class_path = "openai.ConflictError", .message = "busy"},
           "ProviderOverloadedError"},
          {"class path decides last",
           {.class_path = "openai.BadRequestError", .message = "bad"},
           "ProviderInvalidArgsError"},
      });
  auto org = strategy.parse(morv_test::raised({.code = "no_organization"}), "Inv");
  ASSERT_NE(org, nullptr);
  // This code brings its own advice text, and parse puts the invoker name in brackets in front of
  // it.
  EXPECT_EQ(org->message(), "[Inv] Ensure the API key belongs to a valid organization.");
  // With no message given, the code decides by itself and is recorded as the response detail.
  EXPECT_EQ(decided_by(strategy, {.code = "insufficient_quota"}),
            Json({{"response_detail", "insufficient_quota"}}));
  // The value came from the code attribute but is recorded as status_code, after the stage that
  // used it.
  EXPECT_EQ(decided_by(strategy, {.attributes = {{"code", 429}}}), Json({{"status_code", 429}}));
  // Both sizes are pinned, so a pattern or class added to the tables has to be counted here as
  // well.
  EXPECT_EQ(strategy.message_pattern_mapping().size(), 20u);
  EXPECT_EQ(strategy.exception_mapping().size(), 11u);
}

}  // namespace
}  // namespace morv_inference::exceptions::extractor_strategy
