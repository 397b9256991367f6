#include "morv_inference/exceptions/extractor_strategy/anthropic_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

using morv_core::Json;

const ErrorTable& AnthropicExtractionStrategy::exception_mapping() const {
  static const ErrorTable table = ANTHROPIC_EXCEPTION_MAPPING;
  return table;
}

const ErrorTable& AnthropicExtractionStrategy::message_pattern_mapping() const {
  static const ErrorTable table = ANTHROPIC_MESSAGE_PATTERN_MAPPING;
  return table;
}

const ErrorTable& AnthropicExtractionStrategy::response_detail_mapping() const {
  static const ErrorTable table = ANTHROPIC_RESPONSE_DETAIL_MAPPING;
  return table;
}

Json AnthropicExtractionStrategy::extract_response_detail(const RawError& error) const {
  const Json body = error.attribute("body");
  if (!body.is_object()) {
    return Json();
  }
  const auto inner = body.find("error");
  if (inner == body.end() || !inner->is_object()) {
    return Json();
  }
  return inner->value("type", Json());
}

Json AnthropicExtractionStrategy::extract_status_code(const RawError& error) const {
  return error.attribute("status_code");
}

}  // namespace morv_inference::exceptions::extractor_strategy
