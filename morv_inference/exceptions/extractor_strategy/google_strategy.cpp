#include "morv_inference/exceptions/extractor_strategy/google_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

const ErrorTable& GoogleExtractionStrategy::exception_mapping() const {
  static const ErrorTable table = GOOGLE_EXCEPTION_MAPPING;
  return table;
}

const ErrorTable& GoogleExtractionStrategy::message_pattern_mapping() const {
  static const ErrorTable table = GOOGLE_MESSAGE_PATTERN_MAPPING;
  return table;
}

const StatusTable& GoogleExtractionStrategy::status_code_mapping() const {
  static const StatusTable table = GOOGLE_STATUS_CODE_MAPPING;
  return table;
}

morv_core::Json GoogleExtractionStrategy::extract_status_code(const RawError& error) const {
  try {
    return error.attribute("code");
  } catch (const std::exception&) {
    return morv_core::Json();
  }
}

}  // namespace morv_inference::exceptions::extractor_strategy
