/*
 * Extends the OpenAI rules with two status rows and one response detail taken from the error body.
 * The detail lookup tries the body's limit source first and falls back to the inherited reading of
 * `code`. Merged tables are built once, on the first call of each override.
 */
#include "morv_inference/exceptions/extractor_strategy/openrouter_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

// Built on first use, so a table is ready whenever it is read.
namespace {

const StatusTable& openrouter_status_code_mapping_table() {
  static const StatusTable table = {
      {402, error_factory<ProviderBillingError>()},
      {408, error_factory<APITimeoutError>()},
  };
  return table;
}

const ErrorTable& openrouter_response_detail_mapping_table() {
  static const ErrorTable table = {
      {std::string(OPENROUTER_IN_FLIGHT_BUDGET_LIMIT_SOURCE),
       error_factory<ProviderRateLimitError>()},
  };
  return table;
}

}  // namespace

constinit const morv_core::StaticTable<StatusTable> OPENROUTER_STATUS_CODE_MAPPING{
    &openrouter_status_code_mapping_table};
constinit const morv_core::StaticTable<ErrorTable> OPENROUTER_RESPONSE_DETAIL_MAPPING{
    &openrouter_response_detail_mapping_table};

using morv_core::Json;

Json extract_openrouter_limit_source(const Json& body) {
  if (!body.is_object()) {
    return Json();
  }
  const auto error = body.find("error");
  // Both branches are lvalues, so this binds a reference without copying. Once "error" is an
  // object, `metadata` beside it at the top level is not consulted.
  const Json& payload = error != body.end() && error->is_object() ? *error : body;
  const auto metadata = payload.find("metadata");
  if (metadata == payload.end() || !metadata->is_object()) {
    return Json();
  }
  const auto source = metadata->find("limit_source");
  return source != metadata->end() && source->is_string() ? *source : Json();
}

const ErrorTable& OpenRouterOpenAIExtractionStrategy::response_detail_mapping() const {
  static const ErrorTable table =
      OPENAI_RESPONSE_DETAIL_MAPPING->merged(OPENROUTER_RESPONSE_DETAIL_MAPPING);
  return table;
}

const StatusTable& OpenRouterOpenAIExtractionStrategy::status_code_mapping() const {
  // The qualified call bypasses virtual dispatch. Unqualified, it would come back to this override
  // while its static is still being initialised.
  static const StatusTable table =
      OpenAIExtractionStrategy::status_code_mapping().merged(OPENROUTER_STATUS_CODE_MAPPING);
  return table;
}

Json OpenRouterOpenAIExtractionStrategy::extract_response_detail(const RawError& error) const {
  Json source = extract_openrouter_limit_source(error.attribute("body"));
  // Any non-empty source wins, even one without a row in the table, and `code` is then not read.
  // Empty text counts as no source.
  if (source.is_string() && !source.get_ref<const std::string&>().empty()) {
    return source;
  }
  return OpenAIExtractionStrategy::extract_response_detail(error);
}

}  // namespace morv_inference::exceptions::extractor_strategy
