// One table of edge cases for the strategy.
#include "morv_inference/exceptions/extractor_strategy/jina_strategy.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/morv_inference/exceptions/raw_errors.hpp"

namespace morv_inference::exceptions::extractor_strategy {
namespace {

using morv_test::expect_resolutions;

// Covers the whole 5xx range with samples from both groups, then its edges: 499 and 600 lie just
// outside and stay unresolved. The status attribute wins over the response, so 400 with a response
// of 500 gives ProviderInvalidArgsError.
TEST(JinaExtractionStrategyTest, Resolutions) {
  JinaExtractionStrategy strategy;
  std::vector<morv_test::StrategyCase> cases;
  // Each row is named after its status, which tells the generated rows apart.
  for (int status : {502, 503, 504, 529}) {
    cases.push_back(
        {std::to_string(status), {.attributes = {{"status", status}}}, "ProviderOverloadedError"});
  }
  for (int status : {500, 501, 505, 520, 599}) {
    cases.push_back(
        {std::to_string(status), {.attributes = {{"status", status}}}, "ProviderInternalError"});
  }
  cases.insert(cases.end(),
               {
                   {"600", {.attributes = {{"status", 600}}}, ""},
                   {"499", {.attributes = {{"status", 499}}}, ""},
                   {"404", {.attributes = {{"status", 404}}}, "ModelNotFoundError"},
                   {"429", {.attributes = {{"status", 429}}}, "ProviderRateLimitError"},
                   {"422", {.attributes = {{"status", 422}}}, "ProviderInvalidArgsError"},
                   {"response status", {.status_code = 503}, "ProviderOverloadedError"},
                   {"status wins",
                    {.attributes = {{"status", 400}, {"response", {{"status_code", 500}}}}},
                    "ProviderInvalidArgsError"},
                   {"both None", {.attributes = {{"status", nullptr}, {"response", nullptr}}}, ""},
                   {"status as text", {.attributes = {{"status", "503"}}}, ""},
               });
  expect_resolutions(strategy, cases);
  const auto keys = JINA_STATUS_CODE_MAPPING->keys();
  // Must be an assertion that stops the test, because the indexing and the iterator offset below
  // need at least 100 keys. The total is 100 server statuses, 500 to 599, plus 7 others.
  ASSERT_EQ(keys.size(), 107u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(keys[i], 500 + i);
  }
  // These are the base table's keys in their usual order without 500, 503 and 529, which the range
  // in front already holds.
  EXPECT_EQ(std::vector<int>(keys.begin() + 100, keys.end()),
            (std::vector<int>{404, 400, 401, 402, 403, 429, 422}));
  EXPECT_EQ(strategy.status_code_mapping().keys(), keys);
}

}  // namespace
}  // namespace morv_inference::exceptions::extractor_strategy
