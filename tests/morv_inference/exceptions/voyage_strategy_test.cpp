// One table of edge cases for the strategy.
#include "morv_inference/exceptions/extractor_strategy/voyage_strategy.hpp"

#include <gtest/gtest.h>

#include "tests/morv_inference/exceptions/raw_errors.hpp"

namespace morv_inference::exceptions::extractor_strategy {
namespace {

using morv_test::expect_resolutions;

// InvalidRequestError shows the order of evidence: "the input is too long" makes it
// ContextOverflowError, and "bad field" leaves the class path to give ProviderInvalidArgsError.
// Messages match without regard to case, as the EXCEEDS and TOKENS row needs.
TEST(VoyageExtractionStrategyTest, Resolutions) {
  VoyageExtractionStrategy strategy;
  // The near misses mark the edges of the patterns: "exceeds" counts when a token word follows,
  // not when "context" does, and "too long" after a line break is not found. A status code of 429
  // alone resolves nothing, so rate limits have to be recognised by class path, as with TryAgain.
  expect_resolutions(
      strategy,
      {
          {"try again", {.class_path = "voyageai.error.TryAgain"}, "ProviderRateLimitError"},
          {"unavailable",
           {.class_path = "voyageai.error.ServiceUnavailableError"},
           "ProviderOverloadedError"},
          {"timeout", {.class_path = "voyageai.error.Timeout"}, "APITimeoutError"},
          {"connection", {.class_path = "voyageai.error.APIConnectionError"}, "APIConnectionError"},
          {"too long",
           {.class_path = "voyageai.error.InvalidRequestError", .message = "the input is too long"},
           "ContextOverflowError"},
          {"unrelated",
           {.class_path = "voyageai.error.InvalidRequestError", .message = "bad field"},
           "ProviderInvalidArgsError"},
          {"too, line break, long", {.message = "too\nlong"}, "ContextOverflowError"},
          {"only after a line break", {.message = "failed\ntoo long"}, ""},
          {"exceeds tokens",
           {.message = "Request EXCEEDS the limit of 10 TOKENS"},
           "ContextOverflowError"},
          {"maximum token", {.message = "maximum token count"}, "ContextOverflowError"},
          {"exceeds context", {.message = "exceeds context"}, ""},
          {"status is not read", {.status_code = 429}, ""},
      });
}

}  // namespace
}  // namespace morv_inference::exceptions::extractor_strategy
