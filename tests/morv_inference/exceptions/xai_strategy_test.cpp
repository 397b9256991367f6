// One table of edge cases for the strategy.
#include "morv_inference/exceptions/extractor_strategy/xai_strategy.hpp"

#include <gtest/gtest.h>

#include "tests/morv_inference/exceptions/raw_errors.hpp"

namespace morv_inference::exceptions::extractor_strategy {
namespace {

using morv_test::expect_resolutions;

// The lookup goes by the full text of the gRPC status, prefix included: "StatusCode.UNAVAILABLE"
// resolves to APIConnectionError and a bare "UNAVAILABLE" to nothing. ABORTED, ALREADY_EXISTS and
// FAILED_PRECONDITION share one result, ProviderConflictError.
TEST(XAIExtractionStrategyTest, Resolutions) {
  XAIExtractionStrategy strategy;
  // CANCELLED and UNKNOWN are well-formed statuses that still stay unresolved, so a new mapping
  // for either would break its row here. The row with 503 gives the number both as status code and
  // as a "code" attribute, to show that an HTTP-style number does not stand in for a gRPC status.
  expect_resolutions(
      strategy,
      {
          {"unavailable", {.grpc_status = "StatusCode.UNAVAILABLE"}, "APIConnectionError"},
          {"deadline", {.grpc_status = "StatusCode.DEADLINE_EXCEEDED"}, "APITimeoutError"},
          {"exhausted", {.grpc_status = "StatusCode.RESOURCE_EXHAUSTED"}, "ProviderRateLimitError"},
          {"aborted", {.grpc_status = "StatusCode.ABORTED"}, "ProviderConflictError"},
          {"exists", {.grpc_status = "StatusCode.ALREADY_EXISTS"}, "ProviderConflictError"},
          {"precondition",
           {.grpc_status = "StatusCode.FAILED_PRECONDITION"},
           "ProviderConflictError"},
          {"unimplemented",
           {.grpc_status = "StatusCode.UNIMPLEMENTED"},
           "ProviderInvalidArgsError"},
          {"data loss", {.grpc_status = "StatusCode.DATA_LOSS"}, "ProviderInternalError"},
          {"cancelled", {.grpc_status = "StatusCode.CANCELLED"}, ""},
          {"unknown", {.grpc_status = "StatusCode.UNKNOWN"}, ""},
          {"plain code value", {.status_code = 503, .attributes = {{"code", 503}}}, ""},
          {"bare name", {.grpc_status = "UNAVAILABLE"}, ""},
      });
}

}  // namespace
}  // namespace morv_inference::exceptions::extractor_strategy
