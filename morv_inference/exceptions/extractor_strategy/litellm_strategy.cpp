#include "morv_inference/exceptions/extractor_strategy/litellm_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

const ErrorTable& LiteLLMExtractionStrategy::exception_mapping() const {
  static const ErrorTable table = LITELLM_EXCEPTION_MAPPING;
  return table;
}

}  // namespace morv_inference::exceptions::extractor_strategy
