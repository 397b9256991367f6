/*
 * Turns failures into `RawProviderError` values, which are returned, not thrown, so the caller
 * decides when to raise them. Each builder fills a `RawProviderErrorInfo` and moves it into the
 * error. The status builder draws most from the response: it redacts URLs for the message, keeps
 * the raw body text and adds parsed JSON and a provider code when the body yields them.
 */
#include "platform/http/transport_error.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/url_redaction.hpp"
#include "platform/http/read_limits.hpp"
#include "platform/http/response.hpp"
#include "platform/http/url.hpp"
#include "platform/json_reader.hpp"

namespace platform::http {

// Bad syntax and a `RecursionError` both give none; other exceptions still reach the caller.
std::optional<morv_core::Json> parse_json_or_none(std::string_view text) {
  try {
    return platform::read_json(text);
  } catch (const morv_core::JSONDecodeError&) {
  } catch (const morv_core::RecursionError&) {
  }
  return std::nullopt;
}

RawProviderError transport_error(std::string_view class_path, std::string message) {
  RawProviderErrorInfo info;
  info.class_path = std::string(class_path);
  info.message = std::move(message);
  return RawProviderError(std::move(info));
}

RawProviderError read_limit_error(std::string message, std::uint64_t limit) {
  RawProviderErrorInfo info;
  info.class_path = std::string(class_path::kRemoteProtocolError);
  info.message = std::move(message);
  info.attributes[std::string(kReadLimitAttribute)] = limit;
  return RawProviderError(std::move(info));
}

namespace {

// The first matching bound wins, so 304 is "Redirect response" and 600 or above counts as "Server
// error".
const char* status_kind(int status) {
  if (status < 200) {
    return "Informational response";
  }
  if (status < 400) {
    return status < 300 ? "Success response" : "Redirect response";
  }
  return status < 500 ? "Client error" : "Server error";
}

}  // namespace

RawProviderError status_error(const HttpResponse& response) {
  RawProviderErrorInfo info;
  info.class_path = std::string(class_path::kHTTPStatusError);
  info.message = std::string(status_kind(response.status)) + " '" +
                 std::to_string(response.status) +
                 (response.reason.empty() ? "" : " " + response.reason) + "' for url '" +
                 morv_core::redact_url(response.url) + "'";
  // The redirect target may hold secrets in its query, so it is redacted like the request URL.
  if (response.status >= 300 && response.status < 400) {
    if (auto location = response.headers.get("location")) {
      info.message += "\nRedirect location: '" + morv_core::redact_url(*location) + "'";
    }
  }
  info.status_code = response.status;
  info.body_text = response.body;
  info.headers = response.headers.to_map();
  if (auto parsed = parse_json_or_none(response.body)) {
    info.body = std::move(*parsed);
    if (info.body->is_object()) {
      // Providers put their own error code in "error.code" or "code".
      const auto& body = *info.body;
      const morv_core::Json* code = nullptr;
      // An "error" object takes precedence even when it has no "code": `{"error":{},"code":"x"}`
      // leaves `code` null. The top-level "code" is consulted when "error" is absent or not an
      // object, as in `{"error":"denied","code":"x"}`.
      if (auto error = body.find("error"); error != body.end() && error->is_object()) {
        if (auto inner = error->find("code"); inner != error->end()) {
          code = &*inner;
        }
      } else if (auto top = body.find("code"); top != body.end()) {
        code = &*top;
      }
      // A numeric code is not converted; it stays readable in `info.body`.
      if (code != nullptr && code->is_string()) {
        info.code = code->get<std::string>();
      }
    }
  }
  return RawProviderError(std::move(info));
}

}  // namespace platform::http
