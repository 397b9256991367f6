#include "morv_inference/exceptions/extractor_strategy/bedrock_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

using morv_core::Json;

const ErrorTable& BedrockExtractionStrategy::exception_mapping() const {
  static const ErrorTable table = BEDROCK_EXCEPTION_MAPPING;
  return table;
}

const ErrorTable& BedrockExtractionStrategy::message_pattern_mapping() const {
  static const ErrorTable table = BEDROCK_MESSAGE_PATTERN_MAPPING;
  return table;
}

const StatusTable& BedrockExtractionStrategy::status_code_mapping() const {
  static const StatusTable table = {
      {400, error_factory<ProviderInvalidArgsError>()},
      {401, error_factory<ProviderAuthError>()},
      {403, error_factory<ProviderAuthError>()},
      {404, error_factory<ProviderInvalidArgsError>()},
      {429, error_factory<ProviderRateLimitError>()},
      {500, error_factory<ProviderInternalError>()},
      {503, error_factory<ProviderInternalError>()},
  };
  return table;
}

Json BedrockExtractionStrategy::extract_status_code(const RawError& error) const {
  try {
    Json response = error.attribute("response");
    if (response.is_null()) {
      response = Json::object();  // A missing attribute reads as an empty map.
    }
    const Json& metadata = response.at("ResponseMetadata");
    return metadata.value("HTTPStatusCode", Json());
  } catch (const std::exception&) {
    return Json();
  }
}

}  // namespace morv_inference::exceptions::extractor_strategy
