// The one way a provider client over HTTP turns a call into a request: its
// base URL and path, the "Accept" its answer needs, the provider's own
// authentication headers, the client's default headers, then what the call
// adds (headers, query, body members, timeout).
//
//   provider::RequestBuilder builder(base_url, options.timeout, options.default_headers,
//                                    provider::bearer_authentication(options.api_key));
//   http::HttpRequest request = builder.build("POST", "responses", {}, body, call_options,
//                                             /*streaming=*/true);
//
// Later headers replace earlier ones of the same name: the client's defaults
// replace the authentication headers, `operation_headers` (headers a service
// sets for one operation) come between the two, and the call's
// `extra_headers` replace them all. The call's `extra_query` follows the
// operation's own query; its `extra_body` members are set on a JSON body (and
// on no other kind). Nothing here throws but the authentication and signing
// hooks.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"
#include "platform/http/headers.hpp"
#include "platform/http/request.hpp"
#include "platform/http/url.hpp"

namespace platform::provider {

// What one call adds to a client's requests.
struct RequestOptions {
  http::Headers extra_headers;
  http::QueryParams extra_query;
  morv_core::Json extra_body = morv_core::Json::object();
  std::optional<std::chrono::milliseconds> timeout;
};

// Sets a provider's credentials (and its fixed headers, a version) on a request.
// It runs for every request, so a token that changes (a renewed JWT) is read
// anew each time.
using AuthenticationHeaders = std::function<void(http::Headers&)>;

// Signs a request whole, once everything else is set (AWS SigV4 signs the
// method, the path and the host): runs last, for every request.
using RequestSigning = std::function<void(http::HttpRequest&)>;

// "Authorization: Bearer <key>", or nothing without a key (or with an empty one).
AuthenticationHeaders bearer_authentication(std::optional<morv_core::SecretString> key);

class RequestBuilder {
 public:
  // `base_url` loses the slashes it ends with; `timeout` (none: the HTTP
  // client's own) bounds each network
  // step unless the call gives its own.
  RequestBuilder(std::string base_url, std::optional<std::chrono::milliseconds> timeout,
                 http::Headers default_headers, AuthenticationHeaders authentication_headers,
                 RequestSigning signing = nullptr);

  // A JSON `body` (null for none) to `path`, relative to the base URL; an
  // empty `path` is the base URL itself (a URL that names the operation).
  http::HttpRequest build(std::string method, std::string_view path, http::QueryParams query,
                          morv_core::Json body, const RequestOptions& options, bool streaming,
                          const http::Headers& operation_headers = {}) const;

  const std::string& base_url() const noexcept { return base_url_; }

 private:
  std::string base_url_;
  std::optional<std::chrono::milliseconds> timeout_;
  http::Headers default_headers_;
  AuthenticationHeaders authentication_headers_;
  RequestSigning signing_;
};

}  // namespace platform::provider
