#include "morv_inference/exceptions/extractor_strategy/xai_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

const ErrorTable& XAIExtractionStrategy::response_detail_mapping() const {
  static const ErrorTable table = GRPC_STATUS_CODE_MAPPING;
  return table;
}

morv_core::Json XAIExtractionStrategy::extract_response_detail(const RawError& error) const {
  auto status = error.grpc_status();
  return status ? morv_core::Json(*status) : morv_core::Json();
}

}  // namespace morv_inference::exceptions::extractor_strategy
