#include "morv_inference/exceptions/extractor_strategy/langchain_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

const ErrorTable& LangChainExtractionStrategy::response_detail_mapping() const {
  static const ErrorTable table = LANGCHAIN_RESPONSE_DETAIL_MAPPING;
  return table;
}

morv_core::Json LangChainExtractionStrategy::extract_response_detail(const RawError& error) const {
  return error.attribute("error_code");
}

}  // namespace morv_inference::exceptions::extractor_strategy
