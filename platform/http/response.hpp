// A complete HTTP response.
//
// `HttpResponse` holds what `HttpClient::send` received: the status, the
// reason phrase, the headers, the whole body and the URL that answered (the
// last hop when redirects were followed). A status is not a failure by
// itself: `raise_for_status` turns any status outside 200-299 into the
// status error that the error tables know, wording a 3xx as a redirect that
// was not followed. A caller for whom a redirect is an answer (a HEAD probe)
// checks `is_error()` instead.
#pragma once

#include <string>

#include "morv_core/json.hpp"
#include "platform/http/headers.hpp"

namespace platform::http {

// The statuses that send a client elsewhere with a Location (301, 302, 303,
// 307, 308).
bool is_redirect_status(int status) noexcept;

// 200-299: the one rule of `is_success` and `raise_for_status` of a whole and
// of a streaming response.
bool is_success_status(int status) noexcept;

struct HttpResponse {
  int status = 0;
  std::string reason;
  Headers headers;
  std::string body;
  std::string url;

  bool is_success() const noexcept { return is_success_status(status); }
  bool is_redirect() const noexcept;
  bool is_error() const noexcept { return status >= 400; }

  // The body as JSON; raises `morv_core::JSONDecodeError` when it is not JSON
  // (or holds a number a double cannot hold) and `morv_core::RecursionError`
  // when it nests too deep.
  morv_core::Json json() const;

  // Raises the "httpx.HTTPStatusError" `RawProviderError` for a status
  // outside 200-299; returns the response otherwise.
  const HttpResponse& raise_for_status() const;
};

}  // namespace platform::http
