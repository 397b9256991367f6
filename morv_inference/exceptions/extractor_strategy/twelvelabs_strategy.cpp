#include "morv_inference/exceptions/extractor_strategy/twelvelabs_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

const ErrorTable& TwelveLabsExtractionStrategy::exception_mapping() const {
  static const ErrorTable table = TWELVELABS_EXCEPTION_MAPPING;
  return table;
}

const ErrorTable& TwelveLabsExtractionStrategy::message_pattern_mapping() const {
  static const ErrorTable table = TWELVELABS_MESSAGE_PATTERN_MAPPING;
  return table;
}

}  // namespace morv_inference::exceptions::extractor_strategy
