/*
 * Turns each way a request or stream can fail into a RawProviderError tagged with a class path
 * from the header. HTTP failures go through the status table and then have their JSON body
 * narrowed to the inner error object. Failures without a response are built by the shared http
 * helpers, and an error reported inside a stream is assembled here by hand. The functions keep no
 * state between calls.
 */
#include "platform/openai/errors.hpp"

#include "platform/http/provider_errors.hpp"
#include "platform/http/response.hpp"

namespace platform::openai {

namespace {

constexpr http::StatusClass kStatusClasses[] = {
    {400, class_path::kBadRequestError},       {401, class_path::kAuthenticationError},
    {403, class_path::kPermissionDeniedError}, {404, class_path::kNotFoundError},
    {409, class_path::kConflictError},         {422, class_path::kUnprocessableEntityError},
    {429, class_path::kRateLimitError},
};

// The error code as the tables read it; a numeric code keeps its digits.
std::optional<std::string> code_text(const morv_core::Json& code) {
  // Integer 1001 becomes "1001"; a fraction, boolean, null or object gives no value, so callers
  // can tell it had no usable text.
  if (code.is_string()) {
    return code.get<std::string>();
  }
  if (code.is_number_integer()) {
    return code.dump();
  }
  return std::nullopt;
}

}  // namespace

std::string_view status_class_path(int status) {
  return http::name_for_status(status, kStatusClasses, class_path::kInternalServerError,
                               class_path::kAPIStatusError);
}

RawProviderError status_error(const http::HttpResponse& response) {
  RawProviderErrorInfo info = http::status_error_info(response, status_class_path(response.status));
  if (info.body) {
    // The error object itself is what the client library exposes as `body`.
    morv_core::Json& parsed = *info.body;
    if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object()) {
      // The source lies inside the value being replaced, so a separate copy is made first. From
      // here on "code" is looked up in the inner object, or in the whole body when there was none
      // to unwrap.
      parsed = morv_core::Json(parsed["error"]);
    }
    if (parsed.is_object() && parsed.contains("code")) {
      info.code = code_text(parsed["code"]);
      // A code such as true or 1.5 has no text form here, so its raw JSON is kept as an attribute
      // instead of being lost; null counts as no code.
      if (!parsed["code"].is_null() && !info.code) {
        info.attributes["code"] = parsed["code"];
      }
    }
  }
  return RawProviderError(std::move(info));
}

RawProviderError connection_error(std::string message) {
  return http::responseless_error(class_path::kAPIConnectionError, std::move(message));
}

RawProviderError timeout_error() {
  return http::responseless_error(class_path::kAPITimeoutError, "Request timed out.");
}

RawProviderError from_transport_error(const RawProviderError& transport) {
  return http::translated_transport_error(transport, class_path::kAPITimeoutError,
                                          class_path::kAPIConnectionError);
}

RawProviderError stream_error(const morv_core::Json& error) {
  RawProviderErrorInfo info;
  info.class_path = std::string(class_path::kAPIError);
  std::string message;
  if (error.is_object() && error.contains("message") && error["message"].is_string()) {
    message = error["message"].get<std::string>();
  }
  // A missing, non-string or empty message all end up as this fixed text.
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
