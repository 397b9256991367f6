// The network reads of the attachment constructors.
//
// `download` fetches a whole body for `Attachment::from_url` (redirects
// followed, a status outside 2xx raised as the HTTP status error). `probe`
// sends the HEAD or one-byte ranged GET that tells a URL attachment its
// content type. Each call uses a client of its own, closed before it returns;
// every network step is bounded by `HTTPConfig::TIMEOUT`. Failures raise
// `platform::RawProviderError` (transport and status errors) or
// `morv_core::ValueError` (a malformed URL).
//
// The blocking forms run the same exchange on a private event loop in the
// calling thread; they must not be called from a coroutine.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

namespace morv_inference::schema::attachment {

boost::asio::awaitable<std::string> download(std::string url);
std::string download_blocking(const std::string& url);

struct ProbeResult {
  int status = 0;
  // The Content-Type header as sent, when the response has one.
  std::optional<std::string> content_type;
};

struct ProbeOptions {
  // HEAD without following redirects; otherwise a ranged GET that follows them.
  bool head = true;
  // Called with every redirect hop's absolute URL before it is requested; a
  // hop is refused by throwing.
  std::function<void(const std::string&)> redirect_check;
};

// Raises the HTTP status error for a status of 400 or more.
ProbeResult probe_blocking(const std::string& url, const ProbeOptions& options);

}  // namespace morv_inference::schema::attachment
