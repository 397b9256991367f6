#include "morv_inference/exceptions/extractor_strategy/zududore_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

using morv_core::Json;

const ErrorTable& ZuduDoreExtractionStrategy::response_detail_mapping() const {
  static const ErrorTable table = OPENROUTER_RESPONSE_DETAIL_MAPPING;
  return table;
}

const StatusTable& ZuduDoreExtractionStrategy::status_code_mapping() const {
  static const StatusTable table = ZUDUDORE_STATUS_CODE_MAPPING;
  return table;
}

const ErrorTable& ZuduDoreExtractionStrategy::exception_mapping() const {
  static const ErrorTable table = ZUDUDORE_EXCEPTION_MAPPING;
  return table;
}

Json ZuduDoreExtractionStrategy::extract_response_detail(const RawError& error) const {
  return extract_openrouter_limit_source(error.attribute("body"));
}

Json ZuduDoreExtractionStrategy::extract_status_code(const RawError& error) const {
  Json status = error.attribute("status");
  return status.is_number_integer() ? status : Json();
}

}  // namespace morv_inference::exceptions::extractor_strategy
