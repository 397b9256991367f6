/*
 * Classifies Jina errors by HTTP status, using a table that covers the whole 5xx range and a hook
 * that looks for the status in two places.
 */
#include "morv_inference/exceptions/extractor_strategy/jina_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

// Built on first use, so a table is ready whenever it is read.
namespace {

const std::vector<int>& http_overloaded_statuses_table() {
  static const std::vector<int> table = {502, 503, 504};
  return table;
}

const StatusTable& jina_status_code_mapping_table() {
  static const StatusTable table = build_jina_status_code_mapping();
  return table;
}

}  // namespace

constinit const morv_core::StaticTable<std::vector<int>> HTTP_OVERLOADED_STATUSES{
    &http_overloaded_statuses_table};
constinit const morv_core::StaticTable<StatusTable> JINA_STATUS_CODE_MAPPING{
    &jina_status_code_mapping_table};

using morv_core::Json;

// The merge order matters, since later rows replace earlier ones. 502 starts as an internal error,
// has no row in the base table, and ends as overloaded; 529 takes its overloaded row from the base
// table; 599 stays internal.
StatusTable build_jina_status_code_mapping() {
  StatusTable server_errors;
  for (int status = HTTP_SERVER_ERROR_MIN; status < HTTP_SERVER_ERROR_MAX; ++status) {
    server_errors.set(status, error_factory<ProviderInternalError>());
  }
  StatusTable overloaded;
  for (int status : HTTP_OVERLOADED_STATUSES) {
    overloaded.set(status, error_factory<ProviderOverloadedError>());
  }
  return server_errors.merged(HTTP_STATUS_TO_EXCEPTION_MAP).merged(overloaded);
}

const StatusTable& JinaExtractionStrategy::status_code_mapping() const {
  static const StatusTable table = JINA_STATUS_CODE_MAPPING;
  return table;
}

Json JinaExtractionStrategy::extract_status_code(const RawError& error) const {
  // Any non-null `status` ends the search, even one without a row in the table, such as 0.
  if (Json status = error.attribute("status"); !status.is_null()) {
    return status;
  }
  const Json response = error.attribute("response");
  // `value` needs an object, so a response of another type counts as having no status.
  if (!is_truthy(response) || !response.is_object()) {
    return Json();
  }
  return response.value("status_code", Json());
}

}  // namespace morv_inference::exceptions::extractor_strategy
