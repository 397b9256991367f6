#include "platform/anthropic/errors.hpp"

#include "morv_core/python_repr.hpp"
#include "platform/http/response.hpp"
#include "platform/json_reader.hpp"

namespace platform::anthropic {

std::string_view status_class_path(int status) {
  switch (status) {
    case 400:
      return class_path::kBadRequestError;
    case 401:
      return class_path::kAuthenticationError;
    case 403:
      return class_path::kPermissionDeniedError;
    case 404:
      return class_path::kNotFoundError;
    case 409:
      return class_path::kConflictError;
    case 413:
      return class_path::kRequestTooLargeError;
    case 422:
      return class_path::kUnprocessableEntityError;
    case 429:
      return class_path::kRateLimitError;
    case 503:
      return class_path::kServiceUnavailableError;
    case 529:
      return class_path::kOverloadedError;
    default:
      return status >= 500 ? class_path::kInternalServerError : class_path::kAPIStatusError;
  }
}

namespace {

std::optional<morv_core::Json> parse_body(const std::string& text) {
  if (text.empty()) {
    return std::nullopt;
  }
  try {
    return platform::read_json(text);
  } catch (const std::exception&) {
    // An error page that is not JSON (a proxy's HTML) is still an error.
    return std::nullopt;
  }
}

}  // namespace

RawProviderError status_error(const http::HttpResponse& response) {
  RawProviderErrorInfo info;
  info.class_path = std::string(status_class_path(response.status));
  info.status_code = response.status;
  info.body_text = response.body;
  info.headers = response.headers.to_map();
  std::string shown = response.body;
  if (auto parsed = parse_body(response.body)) {
    shown = morv_core::py_repr(*parsed);
    info.body = std::move(*parsed);
  }
  info.message = "Error code: " + std::to_string(response.status) +
                 (shown.empty() ? std::string() : " - " + shown);
  return RawProviderError(std::move(info));
}

RawProviderError connection_error(std::string message) {
  RawProviderErrorInfo info;
  info.class_path = std::string(class_path::kAPIConnectionError);
  info.message = std::move(message);
  info.attributes["response"] = nullptr;
  return RawProviderError(std::move(info));
}

RawProviderError from_transport_error(const RawProviderError& transport) {
  const std::string& path = transport.class_path();
  const bool timed_out = path.ends_with("Timeout");
  RawProviderErrorInfo info;
  info.class_path =
      std::string(timed_out ? class_path::kAPITimeoutError : class_path::kAPIConnectionError);
  info.message = timed_out ? "Request timed out." : "Connection error.";
  info.body_text = transport.what();
  info.attributes["response"] = nullptr;
  return RawProviderError(std::move(info));
}

RawProviderError stream_error(const morv_core::Json& body) {
  RawProviderErrorInfo info;
  info.class_path = std::string(class_path::kAPIStatusError);
  std::string message;
  if (body.is_object()) {
    auto error = body.find("error");
    if (error != body.end() && error->is_object()) {
      auto text = error->find("message");
      if (text != error->end() && text->is_string()) {
        message = text->get<std::string>();
      }
    }
  }
  info.message = message.empty() ? "An error occurred during streaming" : message;
  info.body = body;
  info.body_text = body.dump();
  return RawProviderError(std::move(info));
}

}  // namespace platform::anthropic
