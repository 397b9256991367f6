/*
 * Classifies httpx transport errors by class path and reads the HTTP status from the response
 * attached to an error. The table covers failures to connect or transfer data and four timeouts;
 * httpx.HTTPStatusError has no row, so for that class the status is what remains.
 */
#include "morv_inference/exceptions/extractor_strategy/common_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

// Built on first use, so a table is ready whenever it is read.
namespace {

const ErrorTable& http_error_mapping_table() {
  static const ErrorTable table = {
      {"httpx.RemoteProtocolError", error_factory<APIConnectionError>()},
      {"httpx.ConnectError", error_factory<APIConnectionError>()},
      {"httpx.ReadError", error_factory<APIConnectionError>()},
      {"httpx.WriteError", error_factory<APIConnectionError>()},
      {"httpx.CloseError", error_factory<APIConnectionError>()},
      {"httpx.ProxyError", error_factory<APIConnectionError>()},
      {"httpx.ConnectTimeout", error_factory<APITimeoutError>()},
      {"httpx.ReadTimeout", error_factory<APITimeoutError>()},
      {"httpx.WriteTimeout", error_factory<APITimeoutError>()},
      {"httpx.PoolTimeout", error_factory<APITimeoutError>()},
  };
  return table;
}

}  // namespace

constinit const morv_core::StaticTable<ErrorTable> HTTP_ERROR_MAPPING{&http_error_mapping_table};

const ErrorTable& CommonExtractionStrategy::exception_mapping() const {
  static const ErrorTable table = HTTP_ERROR_MAPPING;
  return table;
}

// A response of {"status_code": 429} gives 429, and one without that key gives null. The object
// check has to come before value, which needs an object, and the empty braces return a
// default-built Json, the same as Json().
morv_core::Json CommonExtractionStrategy::extract_status_code(const RawError& error) const {
  const morv_core::Json response = error.attribute("response");
  if (!is_truthy(response) || !response.is_object()) {
    return {};
  }
  return response.value("status_code", morv_core::Json());
}

}  // namespace morv_inference::exceptions::extractor_strategy
