#include "morv_inference/exceptions/extractor_strategy/voyage_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

const ErrorTable& VoyageExtractionStrategy::exception_mapping() const {
  static const ErrorTable table = VOYAGE_EXCEPTION_MAPPING;
  return table;
}

const ErrorTable& VoyageExtractionStrategy::message_pattern_mapping() const {
  static const ErrorTable table = VOYAGE_MESSAGE_PATTERN_MAPPING;
  return table;
}

}  // namespace morv_inference::exceptions::extractor_strategy
