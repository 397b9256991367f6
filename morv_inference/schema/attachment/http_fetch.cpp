#include "morv_inference/schema/attachment/http_fetch.hpp"

#include <chrono>

#include "morv_core/concurrency.hpp"
#include "morv_inference/schema/attachment/constants.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/transport_error.hpp"

namespace morv_inference::schema::attachment {
namespace {

namespace http = platform::http;

http::ClientOptions client_options() {
  http::ClientOptions options;
  options.timeout = std::chrono::seconds(HTTPConfig::TIMEOUT);
  return options;
}

// The client of one exchange, closed on every path out of it.
class ScopedClient {
 public:
  ScopedClient() : client_(client_options()) {}
  ~ScopedClient() { client_.close(); }
  ScopedClient(const ScopedClient&) = delete;
  ScopedClient& operator=(const ScopedClient&) = delete;
  http::HttpClient& get() { return client_; }

 private:
  http::HttpClient client_;
};

boost::asio::awaitable<ProbeResult> probe(std::string url, ProbeOptions options) {
  http::HttpRequest request = options.head ? http::HttpRequest::head(std::move(url))
                                           : http::HttpRequest::get(std::move(url));
  request.timeout = std::chrono::seconds(HTTPConfig::TIMEOUT);
  if (!options.head) {
    for (const auto& [name, value] : GET_REQUEST_HEADERS) {
      request.headers.set(std::string(name), std::string(value));
    }
    request.follow_redirects = true;
    request.redirect_check = std::move(options.redirect_check);
  }
  ScopedClient client;
  // The body of the ranged GET is not used: a server that ignores the range
  // sends the whole file, so only the head is read.
  http::StreamingResponse response = co_await client.get().open_stream(std::move(request));
  co_await response.raise_for_status();
  co_return ProbeResult{response.status, response.headers.get(HTTPConfig::HEADER_CONTENT_TYPE)};
}

}  // namespace

boost::asio::awaitable<std::string> download(std::string url) {
  http::HttpRequest request = http::HttpRequest::get(std::move(url));
  request.timeout = std::chrono::seconds(HTTPConfig::TIMEOUT);
  request.follow_redirects = true;
  ScopedClient client;
  http::HttpResponse response = co_await client.get().send(std::move(request));
  // An error page must not turn into an attachment.
  if (!response.is_success()) {
    throw http::status_error(response);
  }
  co_return std::move(response.body);
}

std::string download_blocking(const std::string& url) {
  return morv_core::run_sync([&] { return download(url); });
}

ProbeResult probe_blocking(const std::string& url, const ProbeOptions& options) {
  return morv_core::run_sync([&] { return probe(url, options); });
}

}  // namespace morv_inference::schema::attachment
