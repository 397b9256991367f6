// Errors of the xAI client, which talks gRPC, by their gRPC status: the text
// form of the error's `code()`, "StatusCode.<NAME>" (`RawProviderError`'s
// `grpc_status`). OK, CANCELLED and UNKNOWN have no row.
#pragma once

#include "morv_inference/exceptions/extractor_strategy/extractor_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

inline const ErrorTable GRPC_STATUS_CODE_MAPPING = {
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

class XAIExtractionStrategy : public BaseExtractionStrategy {
 public:
  static constexpr std::string_view kClassName = "XAIExtractionStrategy";
  std::string_view class_name() const override { return kClassName; }

  const ErrorTable& response_detail_mapping() const override;

 protected:
  // The gRPC status text; null for an error that is not a gRPC error.
  morv_core::Json extract_response_detail(const RawError& error) const override;
};

}  // namespace morv_inference::exceptions::extractor_strategy
