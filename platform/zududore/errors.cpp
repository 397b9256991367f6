/*
 * Turns each kind of ZuduDore failure into a `RawProviderError` by handing the shared HTTP helpers
 * the class path to report. Only a status error is adjusted afterwards, by setting its `status`
 * attribute.
 */
#include "platform/zududore/errors.hpp"

#include <utility>

#include "platform/http/provider_errors.hpp"
#include "platform/http/response.hpp"

namespace platform::zududore {

RawProviderError status_error(const http::HttpResponse& response) {
  // A status of 500 selects the internal-server path and 499 the plain status path; a value below
  // 400 is not rejected here.
  RawProviderErrorInfo info =
      http::status_error_info(response, response.status >= 500 ? class_path::kInternalServerError
                                                               : class_path::kAPIStatusError);
  // Must precede the return, which moves `info` away.
  info.attributes["status"] = response.status;
  return RawProviderError(std::move(info));
}

RawProviderError connection_error(std::string message) {
  return http::responseless_error(class_path::kAPIConnectionError, std::move(message));
}

RawProviderError from_transport_error(const RawProviderError& transport) {
  return http::translated_transport_error(transport, class_path::kAPITimeoutError,
                                          class_path::kAPIConnectionError);
}

RawProviderError response_validation_error(std::string message) {
  return http::responseless_error(class_path::kAPIResponseValidationError, std::move(message));
}

}  // namespace platform::zududore
