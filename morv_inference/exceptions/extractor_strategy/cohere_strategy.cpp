#include "morv_inference/exceptions/extractor_strategy/cohere_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

const ErrorTable& CohereExtractionStrategy::exception_mapping() const {
  static const ErrorTable table = COHERE_EXCEPTION_MAPPING;
  return table;
}

const ErrorTable& CohereExtractionStrategy::message_pattern_mapping() const {
  static const ErrorTable table = COHERE_MESSAGE_PATTERN_MAPPING;
  return table;
}

}  // namespace morv_inference::exceptions::extractor_strategy
