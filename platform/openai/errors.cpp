#include "platform/openai/errors.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "platform/http/response.hpp"
#include "platform/json_reader.hpp"

namespace platform::openai {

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
    case 422:
      return class_path::kUnprocessableEntityError;
    case 429:
      return class_path::kRateLimitError;
    default:
      return status >= 500 ? class_path::kInternalServerError : class_path::kAPIStatusError;
  }
}

namespace {

// A body that is no JSON, or nests too deep to walk safely, stays text.
std::optional<morv_core::Json> parse_body(const std::string& text) {
  try {
    return read_json(text);
  } catch (const morv_core::JSONDecodeError&) {
  } catch (const morv_core::RecursionError&) {
  }
  return std::nullopt;
}

// The error code as the tables read it; a numeric code keeps its digits.
std::optional<std::string> code_text(const morv_core::Json& code) {
  if (code.is_string()) {
    return code.get<std::string>();
  }
  if (code.is_number_integer()) {
    return code.dump();
  }
  return std::nullopt;
}

}  // namespace

RawProviderError status_error(const http::HttpResponse& response) {
  RawProviderErrorInfo info;
  info.class_path = std::string(status_class_path(response.status));
  info.status_code = response.status;
  info.body_text = response.body;
  info.headers = response.headers.to_map();
  auto parsed = parse_body(response.body);
  std::string shown;
  if (parsed) {
    shown = morv_core::py_repr(*parsed);
    // The error object itself is what the client library exposes as `body`.
    morv_core::Json data = *parsed;
    if (parsed->is_object() && parsed->contains("error") && (*parsed)["error"].is_object()) {
      data = (*parsed)["error"];
    }
    if (data.is_object() && data.contains("code")) {
      info.code = code_text(data["code"]);
      if (!data["code"].is_null() && !info.code) {
        info.attributes["code"] = data["code"];
      }
    }
    info.body = std::move(data);
  } else {
    shown = response.body;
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

RawProviderError timeout_error() {
  RawProviderErrorInfo info;
  info.class_path = std::string(class_path::kAPITimeoutError);
  info.message = "Request timed out.";
  info.attributes["response"] = nullptr;
  return RawProviderError(std::move(info));
}

RawProviderError from_transport_error(const RawProviderError& transport) {
  const std::string& path = transport.class_path();
  constexpr std::string_view kTimeout = "Timeout";
  bool timed_out = path.size() >= kTimeout.size() &&
                   path.compare(path.size() - kTimeout.size(), kTimeout.size(), kTimeout) == 0;
  RawProviderError error = timed_out ? timeout_error() : connection_error();
  auto info = error.info();
  info.body_text = transport.what();
  return RawProviderError(std::move(info));
}

RawProviderError stream_error(const morv_core::Json& error) {
  RawProviderErrorInfo info;
  info.class_path = std::string(class_path::kAPIError);
  std::string message;
  if (error.is_object() && error.contains("message") && error["message"].is_string()) {
    message = error["message"].get<std::string>();
  }
  info.message = message.empty() ? "An error occurred during streaming" : message;
  if (error.is_object() && error.contains("code")) {
    info.code = code_text(error["code"]);
  }
  info.body = error;
  info.body_text = error.dump();
  info.attributes["response"] = nullptr;
  return RawProviderError(std::move(info));
}

}  // namespace platform::openai
