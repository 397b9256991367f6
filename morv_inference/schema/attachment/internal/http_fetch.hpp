// The network reads of the attachment constructors. Not for users.
//
// `download` fetches a whole body for `Attachment::from_url`; `probe` sends the
// HEAD or one-byte ranged GET that tells a URL attachment its content type.
// The first URL is the caller's choice and is not checked here; every
// redirect hop must pass `morv_core::is_valid_url` under the given policy, and
// a refused hop raises morv_core::ValueError "Invalid or unsafe URL: ...".
// Each call uses a client of its own, closed before it returns; every network
// step is bounded by `HTTPConfig::TIMEOUT`. Transport and status failures
// raise `platform::RawProviderError`.
//
// The blocking forms run the same exchange on a private event loop in the
// calling thread; they must not be called from a coroutine.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "morv_core/url_validation.hpp"

namespace morv_inference::schema::attachment::internal {

// Raises the HTTP status error for a status outside 2xx.
boost::asio::awaitable<std::string> download(std::string url, morv_core::UrlPolicy policy);
std::string download_blocking(const std::string& url, const morv_core::UrlPolicy& policy);

struct ProbeResult {
  int status = 0;
  // The Content-Type header as sent, when the response has one.
  std::optional<std::string> content_type;
};

struct ProbeOptions {
  // HEAD without following redirects; otherwise a ranged GET that follows them.
  bool head = true;
  morv_core::UrlPolicy policy;
};

// Raises the HTTP status error for a status of 400 or more.
boost::asio::awaitable<ProbeResult> probe(std::string url, ProbeOptions options);

// Throws morv_core::ValueError "Invalid or unsafe URL: <redacted url>" unless
// `url` passes `morv_core::is_valid_url` under `policy`.
void require_valid_url(const std::string& url, const morv_core::UrlPolicy& policy);

}  // namespace morv_inference::schema::attachment::internal
