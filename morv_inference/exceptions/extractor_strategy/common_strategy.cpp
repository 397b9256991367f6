#include "morv_inference/exceptions/extractor_strategy/common_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

const ErrorTable& CommonExtractionStrategy::exception_mapping() const {
  static const ErrorTable table = HTTP_ERROR_MAPPING;
  return table;
}

morv_core::Json CommonExtractionStrategy::extract_status_code(const RawError& error) const {
  const morv_core::Json response = error.attribute("response");
  if (!is_truthy(response) || !response.is_object()) {
    return {};
  }
  return response.value("status_code", morv_core::Json());
}

}  // namespace morv_inference::exceptions::extractor_strategy
