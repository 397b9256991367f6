/*
 * Builds the provider error for a failed HTTP answer, a refused token exchange, an error inside a
 * stream or an unreadable response. Each builder fills a RawProviderErrorInfo with the evidence,
 * then a class path and a message, and moves it into the error it returns; nothing is thrown here,
 * so throwing is left to the caller. Classification goes through status_class_path, except where
 * the class is fixed.
 */
#include "platform/google_genai/errors.hpp"

#include <map>
#include <optional>

#include "platform/http/provider_errors.hpp"
#include "platform/http/response.hpp"
#include "platform/http/transport_error.hpp"

namespace platform::google_genai {

namespace {

constexpr std::string_view kPrefix = "google.genai.errors.";

// Built once on first use. Keys and values view string literals, so the views handed out stay
// valid for the whole run.
const std::map<std::string_view, std::string_view>& status_text_names() {
  static const std::map<std::string_view, std::string_view> names = {
      {"ABORTED", "Aborted"},
      {"ALREADY_EXISTS", "AlreadyExists"},
      {"DATA_LOSS", "DataLoss"},
      {"DEADLINE_EXCEEDED", "DeadlineExceeded"},
      {"FAILED_PRECONDITION", "FailedPrecondition"},
      {"INTERNAL", "InternalServerError"},
      {"INVALID_ARGUMENT", "InvalidArgument"},
      {"NOT_FOUND", "NotFound"},
      {"OUT_OF_RANGE", "OutOfRange"},
      {"PERMISSION_DENIED", "PermissionDenied"},
      {"RESOURCE_EXHAUSTED", "ResourceExhausted"},
      {"UNAUTHENTICATED", "Unauthenticated"},
  };
  return names;
}

constexpr http::StatusClass kHttpStatusNames[] = {
    {400, "InvalidArgument"},
    {401, "Unauthenticated"},
    {403, "PermissionDenied"},
    {404, "NotFound"},
    {409, "Aborted"},
    {429, "TooManyRequests"},
    {500, "InternalServerError"},
    {502, "BadGateway"},
    {504, "GatewayTimeout"},
};

std::string_view http_status_name(int status) {
  return http::name_for_status(status, kHttpStatusNames, "ServerError", "ClientError");
}

// Gives an empty string for a non-object, a missing member or one that is not a string, so the
// builders can test for empty alone and never throw on an odd error body.
std::string text_of(const morv_core::Json& object, std::string_view name) {
  if (!object.is_object())
    return {};
  auto found = object.find(std::string(name));
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

RawProviderErrorInfo base_info(const http::HttpResponse& response) {
  RawProviderErrorInfo info;
  info.status_code = response.status;
  info.body_text = response.body;
  info.headers = response.headers.to_map();
  info.body = http::parse_json_or_none(response.body);
  // The "code" attribute holds the integer status, while info.code, set by the builders, holds the
  // service's text such as "NOT_FOUND".
  info.attributes["code"] = response.status;
  return info;
}

// 404 with "NOT_FOUND" and "No model" gives "404 NOT_FOUND. No model"; with both texts empty it is
// just "404.".
std::string message_for(int status, const std::string& status_text, const std::string& detail) {
  std::string message = std::to_string(status);
  if (!status_text.empty())
    message += " " + status_text;
  message += ".";
  if (!detail.empty())
    message += " " + detail;
  return message;
}

}  // namespace

// The status text wins over the number: 429 with "RESOURCE_EXHAUSTED" is "ResourceExhausted", but
// 429 alone is "TooManyRequests". A text outside the table, such as "UNAVAILABLE" with 503, falls
// back to the number and gives "ServerError".
std::string status_class_path(int status, std::string_view status_text) {
  const auto& names = status_text_names();
  auto found = names.find(status_text);
  return std::string(kPrefix) +
         std::string(found != names.end() ? found->second : http_status_name(status));
}

RawProviderError status_error(const http::HttpResponse& response) {
  RawProviderErrorInfo info = base_info(response);
  // Stays null when the body has no "error" member, which makes both texts below empty.
  morv_core::Json error = info.body && info.body->is_object() && info.body->contains("error")
                              ? (*info.body)["error"]
                              : morv_core::Json();
  std::string status_text = text_of(error, "status");
  std::string detail = text_of(error, "message");
  // The raw body serves as detail only when it was not JSON, such as a proxy's HTML page; JSON
  // without a message leaves the detail empty.
  if (detail.empty() && !info.body)
    detail = response.body;
  info.class_path = status_class_path(response.status, status_text);
  if (!status_text.empty())
    info.code = status_text;
  info.message = message_for(response.status, status_text, detail);
  return RawProviderError(std::move(info));
}

RawProviderError token_error(const http::HttpResponse& response) {
  // Other statuses say nothing about the credentials, so they are classified as usual. The
  // qualified name turns off argument-dependent lookup, which would also search platform::http
  // because of the argument's type.
  if (response.status != 400 && response.status != 401)
    return google_genai::status_error(response);
  RawProviderErrorInfo info = base_info(response);
  // OAuth errors are flat: {"error": "invalid_grant", "error_description": ...}.
  const morv_core::Json body = info.body.value_or(morv_core::Json());
  std::string oauth_error = text_of(body, "error");
  std::string detail = text_of(body, "error_description");
  // Fixed rather than derived, since status_class_path would make a 400 "InvalidArgument".
  info.class_path = std::string(class_path::kUnauthenticated);
  if (!oauth_error.empty())
    info.code = oauth_error;
  info.message = "Token exchange failed: " + message_for(response.status, oauth_error, detail);
  return RawProviderError(std::move(info));
}

RawProviderError in_stream_error(const morv_core::Json& error) {
  RawProviderErrorInfo info;
  // A bare value in place of an object is taken as the code itself, so 429 alone still classifies.
  // The conditional yields a temporary, whose life the reference extends.
  const morv_core::Json& code = error.is_object() ? error.value("code", morv_core::Json()) : error;
  const int status = code.is_number_integer() ? code.get<int>() : 500;
  std::string status_text = text_of(error, "status");
  info.status_code = status;
  // The error is wrapped again so that the body has the same {"error": ...} shape as that of a
  // status error.
  info.body = morv_core::Json{{"error", error}};
  info.body_text = info.body->dump();
  info.attributes["code"] = status;
  // A code below 400 is no HTTP failure, so the class is looked up as for 500, while the attribute
  // and message keep the code received. Code 13 without a status text gives "InternalServerError"
  // and "13.".
  info.class_path = status_class_path(status < 400 ? 500 : status, status_text);
  if (!status_text.empty())
    info.code = status_text;
  info.message = message_for(status, status_text, text_of(error, "message"));
  return RawProviderError(std::move(info));
}

// Sets no status or body, so the class path and message are all a caller can go by.
RawProviderError malformed_response_error(std::string message) {
  RawProviderErrorInfo info;
  info.class_path = std::string(class_path::kAPIError);
  info.message = std::move(message);
  return RawProviderError(std::move(info));
}

}  // namespace platform::google_genai
