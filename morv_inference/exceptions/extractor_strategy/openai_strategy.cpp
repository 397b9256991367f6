#include "morv_inference/exceptions/extractor_strategy/openai_strategy.hpp"

#include "morv_inference/utils/openai.hpp"

namespace morv_inference::exceptions::extractor_strategy {

using morv_core::Json;

const ErrorTable& OpenAIExtractionStrategy::exception_mapping() const {
  static const ErrorTable table = OPENAI_EXCEPTION_MAPPING;
  return table;
}

const ErrorTable& OpenAIExtractionStrategy::response_detail_mapping() const {
  static const ErrorTable table = OPENAI_RESPONSE_DETAIL_MAPPING;
  return table;
}

const ErrorTable& OpenAIExtractionStrategy::message_pattern_mapping() const {
  static const ErrorTable table = OPENAI_MESSAGE_PATTERN_MAPPING;
  return table;
}

Json OpenAIExtractionStrategy::extract_response_detail(const RawError& error) const {
  Json code = error.attribute("code");
  if (code == "insufficient_quota" && matches_transient_throttle_prose(error)) {
    return Json();
  }
  if (utils::coerce_openai_status_code(code)) {
    return Json();
  }
  return code;
}

bool OpenAIExtractionStrategy::matches_transient_throttle_prose(const RawError& error) const {
  const std::string message = extract_message(error);
  for (const auto& pattern : OPENAI_TRANSIENT_THROTTLE_PROSE_PATTERNS) {
    if (pattern_matches(pattern, message)) {
      return true;
    }
  }
  return false;
}

Json OpenAIExtractionStrategy::extract_status_code(const RawError& error) const {
  if (auto status = utils::coerce_openai_status_code(error.attribute("status_code"));
      status && *status != 0) {
    return *status;
  }
  auto from_code = utils::coerce_openai_status_code(error.attribute("code"));
  return from_code ? Json(*from_code) : Json();
}

}  // namespace morv_inference::exceptions::extractor_strategy
