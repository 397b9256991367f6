#include "platform/http/internal/request_message.hpp"

#include <algorithm>

#include "morv_core/ascii.hpp"
#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"

namespace platform::http::internal {

namespace bhttp = boost::beast::http;

namespace {

bool is_token_char(char c) {
  static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kSpecials.find(c) != std::string_view::npos;
}

std::string basic_credentials(const Url& url) {
  return "Basic " + morv_core::base64_encode(url.username + ":" + url.password);
}

bool has_credentials(const Url& url) {
  return !url.username.empty() || !url.password.empty();
}

}  // namespace

RequestTarget::RequestTarget(Url target_url, std::optional<Url> target_proxy)
    : url(std::move(target_url)), proxy(std::move(target_proxy)) {
  pool_key = url.scheme + "://" + url.authority() + (proxy ? "|" + proxy->origin() : "");
}

void validate_request(const std::string& method, const Headers& headers,
                      const Headers& default_headers) {
  if (method.empty() || !std::all_of(method.begin(), method.end(), is_token_char)) {
    // Not shown: it may hold the very control characters that make it invalid.
    throw morv_core::ValueError("Invalid HTTP method (" + std::to_string(method.size()) +
                                " characters): a method is a token without spaces or control "
                                "characters");
  }
  for (const auto& [name, value] : default_headers) {
    validate_header(name, value);
  }
  for (const auto& [name, value] : headers) {
    validate_header(name, value);
  }
}

RequestMessage build_message(const RequestTarget& target, const std::string& method,
                             const Headers& headers, const Headers& default_headers,
                             const EncodedBody& body) {
  RequestMessage message;
  message.method_string(method);
  message.target(target.forward() ? target.url.str() : target.url.target);
  message.version(11);
  message.set(bhttp::field::host, target.url.authority());
  for (const auto& [name, value] : default_headers) {
    if (!headers.contains(name)) {
      message.insert(name, value);
    }
  }
  if (!body.content_type.empty() && !headers.contains("content-type")) {
    message.set(bhttp::field::content_type, body.content_type);
  }
  if (has_credentials(target.url) && !headers.contains("authorization")) {
    message.set(bhttp::field::authorization, basic_credentials(target.url));
  }
  if (target.forward() && has_credentials(*target.proxy)) {
    message.set(bhttp::field::proxy_authorization, basic_credentials(*target.proxy));
  }
  for (const auto& [name, value] : headers) {
    if (morv_core::iequals(name, "host") || morv_core::iequals(name, "content-length") ||
        morv_core::iequals(name, "transfer-encoding")) {
      continue;  // framing belongs to the client
    }
    message.insert(name, value);
  }
  message.body() = body.data;
  const bool has_body =
      !body.data.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (has_body) {
    message.prepare_payload();
  }
  return message;
}

}  // namespace platform::http::internal
