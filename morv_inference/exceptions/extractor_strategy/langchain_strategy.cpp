/*
 * Classifies an error by its `error_code` attribute, through the response detail stage of the base
 * class. The other stages keep their base hooks and tables, which resolve nothing, so an unlisted
 * or absent code makes `parse` return nullptr.
 */
#include "morv_inference/exceptions/extractor_strategy/langchain_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

// Built on first use, so a table is ready whenever it is read.
namespace {

// Keys must equal the code exactly, including case.
const ErrorTable& langchain_response_detail_mapping_table() {
  static const ErrorTable table = {
      {"INVALID_PROMPT_INPUT", error_factory<ProviderInvalidArgsError>()},
      {"INVALID_TOOL_RESULTS", error_factory<ProviderInvalidArgsError>()},
      {"MESSAGE_COERCION_FAILURE", error_factory<ProviderInvalidArgsError>()},
      {"MODEL_AUTHENTICATION", error_factory<ProviderAuthError>()},
      {"MODEL_NOT_FOUND", error_factory<ModelNotFoundError>()},
      {"MODEL_RATE_LIMIT", error_factory<ProviderRateLimitError>()},
      {"OUTPUT_PARSING_FAILURE", error_factory<ProviderInternalError>()},
  };
  return table;
}

}  // namespace

constinit const morv_core::StaticTable<ErrorTable> LANGCHAIN_RESPONSE_DETAIL_MAPPING{
    &langchain_response_detail_mapping_table};

const ErrorTable& LangChainExtractionStrategy::response_detail_mapping() const {
  static const ErrorTable table = LANGCHAIN_RESPONSE_DETAIL_MAPPING;
  return table;
}

// Needs no handler of its own: `run_resolution_stages` treats an exception from this hook as a
// missing value.
morv_core::Json LangChainExtractionStrategy::extract_response_detail(const RawError& error) const {
  return error.attribute("error_code");
}

}  // namespace morv_inference::exceptions::extractor_strategy
