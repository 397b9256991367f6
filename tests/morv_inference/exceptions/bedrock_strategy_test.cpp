// One table of edge cases for the strategy.
#include "morv_inference/exceptions/extractor_strategy/bedrock_strategy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/morv_inference/exceptions/raw_errors.hpp"

namespace morv_inference::exceptions::extractor_strategy {
namespace {

using morv_core::Json;
using morv_test::expect_resolutions;

// Covers three sources of a match: the message text, the HTTP status inside the response metadata
// and the class path. The rows that carry two of them at once fix which one wins.
TEST(BedrockExtractionStrategyTest, Resolutions) {
  BedrockExtractionStrategy strategy;
  // Nests the status the way botocore error responses do, so metadata(429) gives response, then
  // ResponseMetadata, then HTTPStatusCode 429. The rows on malformed metadata build their
  // attributes by hand, since this helper can't leave a level out.
  const auto metadata = [](Json status) {
    return Json{{"response", {{"ResponseMetadata", {{"HTTPStatusCode", status}}}}}};
  };
  // The message is judged before the status: with 429, the text "x" gives a rate limit error, but
  // "Request rate exceeds the limit" gives a context overflow. Among messages, the overflow
  // phrases come before the model identifier ones, as the row with both phrases shows. A null
  // response, metadata that is text and metadata without a status all have to end in no match, not
  // in an exception.
  expect_resolutions(
      strategy,
      {
          {"429", {.message = "x", .attributes = metadata(429)}, "ProviderRateLimitError"},
          {"404", {.attributes = metadata(404)}, "ProviderInvalidArgsError"},
          {"503", {.attributes = metadata(503)}, "ProviderInternalError"},
          {"422", {.attributes = metadata(422)}, ""},
          {"402", {.attributes = metadata(402)}, ""},
          {"529", {.attributes = metadata(529)}, ""},
          {"max length",
           {.message = "expected maxLength: 20, actual: 35", .attributes = metadata(400)},
           "ContextOverflowError"},
          {"max length capitals",
           {.message = "EXPECTED MAXLENGTH: 20, ACTUAL: 35"},
           "ContextOverflowError"},
          {"input too long",
           {.message = "Input is too long for requested model"},
           "ContextOverflowError"},
          {"request rate exceeds",
           {.message = "Request rate exceeds the limit", .attributes = metadata(429)},
           "ContextOverflowError"},
          {"exceeded at the end",
           {.message = "input exceeded", .attributes = metadata(400)},
           "ProviderInvalidArgsError"},
          {"model identifier invalid",
           {.message = "The provided model identifier is invalid."},
           "ModelNotFoundError"},
          {"invalid model identifier",
           {.message = "Invalid model identifier"},
           "ModelNotFoundError"},
          {"both phrases",
           {.message = "Input is too long and model identifier is invalid"},
           "ContextOverflowError"},
          {"second line", {.message = "failed\nInput is too long"}, ""},
          {"response None", {.attributes = {{"response", nullptr}}}, ""},
          {"metadata text", {.attributes = {{"response", {{"ResponseMetadata", "x"}}}}}, ""},
          {"no status", {.attributes = {{"response", {{"ResponseMetadata", Json::object()}}}}}, ""},
          {"read timeout",
           {.class_path = "botocore.exceptions.ReadTimeoutError"},
           "APITimeoutError"},
          {"no credentials",
           {.class_path = "botocore.exceptions.NoCredentialsError"},
           "ProviderAuthError"},
          {"capacity",
           {.class_path = "botocore.exceptions.CapacityNotAvailableError"},
           "ProviderRateLimitError"},
          {"endpoint connection",
           {.class_path = "botocore.exceptions.EndpointConnectionError"},
           "ProviderInternalError"},
          {"subclass path", {.class_path = "botocore.exceptions.MyReadTimeoutError"}, ""},
      });
  // Every class path of the table resolves through the strategy.
  for (const std::string& class_path : BEDROCK_EXCEPTION_MAPPING->keys()) {
    // The raised error has a class path and no message or status, so a match can come from nothing
    // but the mapping. Printing the path tells which entry failed.
    EXPECT_NE(strategy.parse(morv_test::raised({.class_path = class_path}), "Inv"), nullptr)
        << class_path;
  }
  // The comparison covers order as well as content. 402, 422 and 529 are absent from this list,
  // which is why their rows above expect no match.
  EXPECT_EQ(strategy.status_code_mapping().keys(),
            (std::vector<int>{400, 401, 403, 404, 429, 500, 503}));
}

}  // namespace
}  // namespace morv_inference::exceptions::extractor_strategy
