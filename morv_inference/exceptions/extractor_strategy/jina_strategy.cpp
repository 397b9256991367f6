#include "morv_inference/exceptions/extractor_strategy/jina_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

using morv_core::Json;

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
  if (Json status = error.attribute("status"); !status.is_null()) {
    return status;
  }
  const Json response = error.attribute("response");
  if (!is_truthy(response) || !response.is_object()) {
    return Json();
  }
  return response.value("status_code", Json());
}

}  // namespace morv_inference::exceptions::extractor_strategy
