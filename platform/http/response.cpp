/*
 * Sorts responses by status code, parses the body as JSON on request, and throws for any status
 * outside the success range.
 */
#include "platform/http/response.hpp"

#include "platform/http/transport_error.hpp"
#include "platform/json_reader.hpp"

namespace platform::http {

bool is_redirect_status(int status) noexcept {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_success_status(int status) noexcept {
  return status >= 200 && status < 300;
}

bool HttpResponse::is_redirect() const noexcept {
  // A 302 without a Location gives false, as there is nowhere to go, and so does a 304.
  return is_redirect_status(status) && headers.contains("location");
}

morv_core::Json HttpResponse::json() const {
  return platform::read_json(body);
}

const HttpResponse& HttpResponse::raise_for_status() const {
  if (!is_success()) {
    throw status_error(*this);
  }
  return *this;
}

}  // namespace platform::http
