/*
 * Composes one HTTP request from settings fixed at construction and what a single call adds. The
 * constructor normalises the base URL once, and build() then works on a fresh request and leaves
 * the builder unchanged, so one builder can serve many calls. Inside build() the order of the
 * steps decides the result: header groups are written from weakest to strongest, and the signing
 * hook sees the finished request.
 */
#include "platform/provider/request_builder.hpp"

#include <utility>

#include "platform/provider/client_arguments.hpp"

namespace platform::provider {

AuthenticationHeaders bearer_authentication(std::optional<morv_core::SecretString> key) {
  // The key moves into the closure, which owns it for as long as the builder keeps the hook.
  return [key = std::move(key)](http::Headers& headers) {
    if (key && !key->empty()) {
      headers.set("Authorization", "Bearer " + key->reveal());
    }
  };
}

RequestBuilder::RequestBuilder(std::string base_url,
                               std::optional<std::chrono::milliseconds> timeout,
                               http::Headers default_headers,
                               AuthenticationHeaders authentication_headers, RequestSigning signing)
    : base_url_(without_trailing_slashes(std::move(base_url))),
      timeout_(timeout),
      default_headers_(std::move(default_headers)),
      authentication_headers_(std::move(authentication_headers)),
      signing_(std::move(signing)) {}

http::HttpRequest RequestBuilder::build(std::string method, std::string_view path,
                                        http::QueryParams query, morv_core::Json body,
                                        const RequestOptions& options, bool streaming,
                                        const http::Headers& operation_headers) const {
  http::HttpRequest request;
  request.method = std::move(method);
  request.url.reserve(base_url_.size() + 1 + path.size());
  request.url.append(base_url_);
  if (!path.empty()) {
    request.url.append("/").append(path);
  }
  request.timeout = options.timeout ? options.timeout : timeout_;
  // Room for Accept, the few authentication fields and every header given,
  // so that the list is not grown field by field.
  constexpr std::size_t kAcceptAndAuthentication = 4;
  request.headers.reserve(kAcceptAndAuthentication + operation_headers.size() +
                          default_headers_.size() + options.extra_headers.size());
  request.headers.set("Accept", streaming ? "text/event-stream" : "application/json");
  if (authentication_headers_) {
    authentication_headers_(request.headers);
  }
  for (const auto& [name, value] : operation_headers) {
    request.headers.set(name, value);
  }
  for (const auto& [name, value] : default_headers_) {
    request.headers.set(name, value);
  }
  for (const auto& [name, value] : options.extra_headers) {
    request.headers.set(name, value);
  }
  request.query = std::move(query);
  // Entries are appended, not replaced, so a name already in query is then present twice.
  for (const auto& entry : options.extra_query) {
    request.query.push_back(entry);
  }
  // A null body stays absent even when the call gives extra_body, so a GET does not gain a body.
  if (!body.is_null()) {
    if (options.extra_body.is_object()) {
      for (const auto& [name, value] : options.extra_body.items()) {
        body[name] = value;
      }
    }
    request.body = std::move(body);
  }
  if (signing_) {
    signing_(request);
  }
  return request;
}

}  // namespace platform::provider
