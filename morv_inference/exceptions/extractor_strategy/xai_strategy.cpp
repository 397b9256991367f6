/*
 * Classifies xAI errors by gRPC status text, using the response-detail lookup in place of a
 * numeric status. The extract method takes the text from the raw error, and the table turns it
 * into an error factory.
 */
#include "morv_inference/exceptions/extractor_strategy/xai_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

// Built on first use, so a table is ready whenever it is read.
namespace {

const ErrorTable& grpc_status_code_mapping_table() {
  // The "StatusCode." prefix is part of each key because the extracted text is looked up with it.
  // An error with `StatusCode.RESOURCE_EXHAUSTED` thus becomes a rate limit, and ABORTED,
  // ALREADY_EXISTS and FAILED_PRECONDITION all become conflicts.
  static const ErrorTable table = {
      {"StatusCode.UNAVAILABLE", error_factory<APIConnectionError>()},
      {"StatusCode.INTERNAL", error_factory<ProviderInternalError>()},
      {"StatusCode.DEADLINE_EXCEEDED", error_factory<APITimeoutError>()},
      {"StatusCode.INVALID_ARGUMENT", error_factory<ProviderInvalidArgsError>()},
      {"StatusCode.NOT_FOUND", error_factory<ModelNotFoundError>()},
      {"StatusCode.PERMISSION_DENIED", error_factory<ProviderAuthError>()},
      {"StatusCode.UNAUTHENTICATED", error_factory<ProviderAuthError>()},
      {"StatusCode.RESOURCE_EXHAUSTED", error_factory<ProviderRateLimitError>()},
      {"StatusCode.OUT_OF_RANGE", error_factory<ProviderInvalidArgsError>()},
      {"StatusCode.ALREADY_EXISTS", error_factory<ProviderConflictError>()},
      {"StatusCode.ABORTED", error_factory<ProviderConflictError>()},
      {"StatusCode.FAILED_PRECONDITION", error_factory<ProviderConflictError>()},
      {"StatusCode.UNIMPLEMENTED", error_factory<ProviderInvalidArgsError>()},
      {"StatusCode.DATA_LOSS", error_factory<ProviderInternalError>()},
  };
  return table;
}

}  // namespace

constinit const morv_core::StaticTable<ErrorTable> GRPC_STATUS_CODE_MAPPING{
    &grpc_status_code_mapping_table};

const ErrorTable& XAIExtractionStrategy::response_detail_mapping() const {
  static const ErrorTable table = GRPC_STATUS_CODE_MAPPING;
  return table;
}

morv_core::Json XAIExtractionStrategy::extract_response_detail(const RawError& error) const {
  // The optional is empty for errors that are not gRPC errors; turning it into null JSON says
  // there is no detail to look up.
  auto status = error.grpc_status();
  return status ? morv_core::Json(*status) : morv_core::Json();
}

}  // namespace morv_inference::exceptions::extractor_strategy
