#include "morv_inference/schema/attachment/internal/http_fetch.hpp"

#include <chrono>
#include <utility>

#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/constants.hpp"
#include "morv_inference/schema/helper.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/transport_error.hpp"

namespace morv_inference::schema::attachment::internal {
namespace {

namespace http = platform::http;

http::ClientOptions client_options(std::optional<morv_core::UrlPolicy> address_policy = {}) {
  http::ClientOptions options;
  options.timeout = std::chrono::seconds(HTTPConfig::TIMEOUT);
  options.address_policy = std::move(address_policy);
  return options;
}

// A redirect may not lead where the caller could not have sent the request
// itself: the hop is checked before anything is sent to it.
http::RedirectCheck hop_check(morv_core::UrlPolicy policy) {
  return [policy](const std::string& hop) { require_valid_url(hop, policy); };
}

}  // namespace

void require_valid_url(const std::string& url, const morv_core::UrlPolicy& policy) {
  if (!morv_core::is_valid_url(url, policy)) {
    throw morv_core::ValueError("Invalid or unsafe URL: " + redact_url(url));
  }
}

boost::asio::awaitable<ProbeResult> probe(std::string url, ProbeOptions options) {
  http::HttpRequest request = options.head ? http::HttpRequest::head(std::move(url))
                                           : http::HttpRequest::get(std::move(url));
  request.timeout = std::chrono::seconds(HTTPConfig::TIMEOUT);
  if (!options.head) {
    for (const auto& [name, value] : GET_REQUEST_HEADERS) {
      request.headers.set(std::string(name), std::string(value));
    }
    request.follow_redirects = true;
    request.redirect_check = hop_check(options.policy);
  }
  // The URL passed the text check; checking every resolved address as well
  // stops a public name that resolves (or rebinds) to a private one.
  co_return co_await http::with_client(
      client_options(options.policy),
      [&request](http::HttpClient& client) -> boost::asio::awaitable<ProbeResult> {
        // The body of the ranged GET is not used: a server that ignores the
        // range sends the whole file, so only the head is read.
        http::StreamingResponse response = co_await client.open_stream(std::move(request));
        // A redirect answer to the HEAD is itself the answer: only 4xx and
        // 5xx fail the probe.
        if (response.status >= 400) {
          co_await response.raise_for_status();
        }
        co_return ProbeResult{response.status,
                              response.headers.get(HTTPConfig::HEADER_CONTENT_TYPE)};
      });
}

boost::asio::awaitable<std::string> download(std::string url, morv_core::UrlPolicy policy) {
  http::HttpRequest request = http::HttpRequest::get(std::move(url));
  request.timeout = std::chrono::seconds(HTTPConfig::TIMEOUT);
  request.follow_redirects = true;
  request.redirect_check = hop_check(policy);
  // A hop's text passed the check; its host's addresses must pass as well,
  // so a public-looking name cannot lead inside.
  request.redirect_address_policy = policy;
  co_return co_await http::with_client(
      client_options(),
      [&request](http::HttpClient& client) -> boost::asio::awaitable<std::string> {
        http::HttpResponse response = co_await client.send(std::move(request));
        // An error page must not turn into an attachment.
        if (!response.is_success()) {
          throw http::status_error(response);
        }
        co_return std::move(response.body);
      });
}

std::string download_blocking(const std::string& url, const morv_core::UrlPolicy& policy) {
  return morv_core::run_sync([&] { return download(url, policy); });
}

}  // namespace morv_inference::schema::attachment::internal

namespace morv_inference::schema::attachment::detail {

std::string download_url(const std::string& url, const morv_core::UrlPolicy& policy) {
  return internal::download_blocking(url, policy);
}

boost::asio::awaitable<std::string> download_url_async(std::string url,
                                                       morv_core::UrlPolicy policy) {
  return internal::download(std::move(url), policy);
}

}  // namespace morv_inference::schema::attachment::detail
