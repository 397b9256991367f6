/*
 * Classifies ZuduDore SDK errors by class path, integer status and the limit source in the error
 * body. The OpenRouter status rows, detail table and body reader are reused, so a change to them
 * also changes the results here.
 */
#include "morv_inference/exceptions/extractor_strategy/zududore_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

// Built on first use, so a table is ready whenever it is read.
namespace {

const StatusTable& zududore_status_code_mapping_table() {
  // Reading two tables defined in other files is possible at this point because each of them is
  // built on first use.
  static const StatusTable table =
      HTTP_STATUS_TO_EXCEPTION_MAP->merged(OPENROUTER_STATUS_CODE_MAPPING);
  return table;
}

const ErrorTable& zududore_exception_mapping_table() {
  static const ErrorTable table = {
      {"zududore_sdk._core.errors.ZuduDoreAPIConnectionError", error_factory<APIConnectionError>()},
      {"zududore_sdk._core.errors.ZuduDoreAPITimeoutError", error_factory<APITimeoutError>()},
      {"zududore_sdk._core.errors.ZuduDoreInternalServerError",
       error_factory<ProviderInternalError>()},
      {"zududore_sdk._core.errors.ZuduDoreAPIResponseValidationError",
       error_factory<ProviderInternalError>()},
  };
  return table;
}

}  // namespace

constinit const morv_core::StaticTable<StatusTable> ZUDUDORE_STATUS_CODE_MAPPING{
    &zududore_status_code_mapping_table};
constinit const morv_core::StaticTable<ErrorTable> ZUDUDORE_EXCEPTION_MAPPING{
    &zududore_exception_mapping_table};

using morv_core::Json;

const ErrorTable& ZuduDoreExtractionStrategy::response_detail_mapping() const {
  // The OpenRouter table is used without the OpenAI rows, since the extract method below returns a
  // limit source and not an error code.
  static const ErrorTable table = OPENROUTER_RESPONSE_DETAIL_MAPPING;
  return table;
}

const StatusTable& ZuduDoreExtractionStrategy::status_code_mapping() const {
  static const StatusTable table = ZUDUDORE_STATUS_CODE_MAPPING;
  return table;
}

const ErrorTable& ZuduDoreExtractionStrategy::exception_mapping() const {
  static const ErrorTable table = ZUDUDORE_EXCEPTION_MAPPING;
  return table;
}

Json ZuduDoreExtractionStrategy::extract_response_detail(const RawError& error) const {
  return extract_openrouter_limit_source(error.attribute("body"));
}

Json ZuduDoreExtractionStrategy::extract_status_code(const RawError& error) const {
  Json status = error.attribute("status");
  // An integer 402 passes through and can reach the billing row; 402.0, the text "402" and an
  // absent status all give null.
  return status.is_number_integer() ? status : Json();
}

}  // namespace morv_inference::exceptions::extractor_strategy
