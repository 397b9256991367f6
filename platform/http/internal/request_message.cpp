/*
 * Builds the text of an HTTP/1.1 request head and pairs it with its body. The `RequestTarget`
 * constructor works out the strings that stay the same for a target, among them the key its
 * connections are pooled under. `validate_request` raises on a bad method; `build_message` checks
 * nothing itself, so validation has to come first.
 */
#include "platform/http/internal/request_message.hpp"

#include <algorithm>
#include <cstdint>

#include "morv_core/ascii.hpp"
#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"

namespace platform::http::internal {

namespace {

std::string basic_credentials(const Url& url) {
  return "Basic " + morv_core::base64_encode(url.username + ":" + url.password);
}

bool has_credentials(const Url& url) {
  // Either part is enough: a user name without a password is sent as "name:" in base64.
  return !url.username.empty() || !url.password.empty();
}

// Host and the body's framing belong to the client.
bool is_framing(std::string_view name) {
  return morv_core::iequals(name, "host") || morv_core::iequals(name, "content-length") ||
         morv_core::iequals(name, "transfer-encoding");
}

void add_field(std::string& head, std::string_view name, std::string_view value) {
  head += name;
  head += ": ";
  head += value;
  head += "\r\n";
}

}  // namespace

RequestTarget::RequestTarget(Url target_url, std::optional<Url> target_proxy,
                             const std::optional<morv_core::UrlPolicy>* target_policy)
    : url(std::move(target_url)), proxy(std::move(target_proxy)), address_policy(target_policy) {
  // From here on the members are read, because the constructor's parameters have been moved from.
  origin = url.origin();
  location = origin + url.target;
  host = url.authority();
  // Connections through different proxies must not be mixed. Origin O through proxy P, under a
  // policy that allows loopback, gives "O|P|checked+loopback".
  pool_key = proxy ? origin + "|" + proxy->origin() : origin;
  // A null pointer and an empty optional both mean no policy and leave the key unmarked.
  if (address_policy && *address_policy) {
    // Connections whose addresses were checked pool apart from the others.
    pool_key += (*address_policy)->allow_loopback ? "|checked+loopback" : "|checked";
  }
}

void validate_request(const std::string& method, const Headers& headers,
                      const Headers* default_headers) {
  if (!is_http_token(method)) {
    // Not shown: it may hold the very control characters that make it invalid.
    throw morv_core::ValueError("Invalid HTTP method (" + std::to_string(method.size()) +
                                " characters): a method is a token without spaces or control "
                                "characters");
  }
  if (default_headers != nullptr) {
    for (const auto& [name, value] : *default_headers) {
      validate_header(name, value);
    }
  }
  for (const auto& [name, value] : headers) {
    validate_header(name, value);
  }
}

RequestMessage build_message(const RequestTarget& target, const std::string& method,
                             const Headers& headers, const Headers& default_headers,
                             const EncodedBody& body) {
  // An Authorization header given for this request wins over credentials in the URL.
  const bool url_credentials = has_credentials(target.url) && !headers.contains("authorization");
  // The order matters: `forward()` has to hold before the proxy is dereferenced.
  const bool proxy_credentials = target.forward() && has_credentials(*target.proxy);
  const bool body_type = !body.content_type.empty() && !headers.contains("content-type");
  // What the client sets itself wins over a default header of the same name.
  const auto set_by_client = [&](std::string_view name) {
    return is_framing(name) || (body_type && morv_core::iequals(name, "content-type")) ||
           (url_credentials && morv_core::iequals(name, "authorization")) ||
           (proxy_credentials && morv_core::iequals(name, "proxy-authorization"));
  };

  RequestMessage message;
  std::string& head = message.head;
  head.reserve(256);
  head += method;
  head += ' ';
  // A forwarding proxy needs the absolute form of the target to know where to send the request.
  if (target.forward()) {
    head += target.origin;
  }
  head += target.url.target;
  head += " HTTP/1.1\r\n";
  add_field(head, "Host", target.host);
  for (const auto& [name, value] : default_headers) {
    if (!headers.contains(name) && !set_by_client(name)) {
      add_field(head, name, value);
    }
  }
  if (body_type) {
    add_field(head, "Content-Type", body.content_type);
  }
  if (url_credentials) {
    add_field(head, "Authorization", basic_credentials(target.url));
  }
  if (proxy_credentials) {
    add_field(head, "Proxy-Authorization", basic_credentials(*target.proxy));
  }
  for (const auto& [name, value] : headers) {
    // The caller's own framing headers are dropped silently, so they cannot contradict the Host
    // and Content-Length written here.
    if (!is_framing(name)) {
      add_field(head, name, value);
    }
  }
  const std::uint64_t length = body.source ? body.source->size : body.data.size();
  // An empty POST still announces "Content-Length: 0", while an empty GET without a source sends
  // no length.
  if (length != 0 || body.source || method == "POST" || method == "PUT" || method == "PATCH") {
    add_field(head, "Content-Length", std::to_string(length));
  }
  head += "\r\n";
  message.body = body.data;
  // This points at the source `body` holds, so that source must outlive the message.
  message.source = body.source ? &*body.source : nullptr;
  return message;
}

}  // namespace platform::http::internal
