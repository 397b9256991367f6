// Errors of the xAI client, which talks gRPC, by their gRPC status: the text
// form of the error's `code()`, "StatusCode.<NAME>" (`RawProviderError`'s
// `grpc_status`). OK, CANCELLED and UNKNOWN have no row.
#pragma once

#include "morv_core/static_table.hpp"
#include "morv_inference/exceptions/extractor_strategy/extractor_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

extern const morv_core::StaticTable<ErrorTable> GRPC_STATUS_CODE_MAPPING;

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
