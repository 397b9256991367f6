#include "platform/http/response.hpp"

#include "morv_core/json_depth.hpp"
#include "platform/http/transport_error.hpp"

namespace platform::http {

bool is_redirect_status(int status) noexcept {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_success_status(int status) noexcept {
  return status >= 200 && status < 300;
}

bool HttpResponse::is_redirect() const noexcept {
  return is_redirect_status(status) && headers.contains("location");
}

morv_core::Json HttpResponse::json() const {
  return morv_core::parse_json(body);
}

const HttpResponse& HttpResponse::raise_for_status() const {
  if (!is_success()) {
    throw status_error(*this);
  }
  return *this;
}

}  // namespace platform::http
