/*
 * Turns failures of an Anthropic request into RawProviderError values told apart by class path.
 * HTTP statuses go through a table with two fallbacks, transport failures are translated from the
 * HTTP layer's error, and error events of a stream are built from their JSON. The functions return
 * the error; throwing it is left to the caller.
 */
#include "platform/anthropic/errors.hpp"

#include "platform/http/provider_errors.hpp"
#include "platform/http/response.hpp"

namespace platform::anthropic {

namespace {

// 503 and 529 need rows of their own, or they would fall to the general server error. For example,
// 529 gives the overloaded class, 500 has no row and gives InternalServerError, and 418 gives
// APIStatusError.
constexpr http::StatusClass kStatusClasses[] = {
    {400, class_path::kBadRequestError},
    {401, class_path::kAuthenticationError},
    {403, class_path::kPermissionDeniedError},
    {404, class_path::kNotFoundError},
    {409, class_path::kConflictError},
    {413, class_path::kRequestTooLargeError},
    {422, class_path::kUnprocessableEntityError},
    {429, class_path::kRateLimitError},
    {503, class_path::kServiceUnavailableError},
    {529, class_path::kOverloadedError},
};

}  // namespace

std::string_view status_class_path(int status) {
  return http::name_for_status(status, kStatusClasses, class_path::kInternalServerError,
                               class_path::kAPIStatusError);
}

RawProviderError status_error(const http::HttpResponse& response) {
  return RawProviderError(http::status_error_info(response, status_class_path(response.status)));
}

RawProviderError connection_error(std::string message) {
  return http::responseless_error(class_path::kAPIConnectionError, std::move(message));
}

RawProviderError from_transport_error(const RawProviderError& transport) {
  return http::translated_transport_error(transport, class_path::kAPITimeoutError,
                                          class_path::kAPIConnectionError);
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
  // One check covers a body that is no object, a missing or non-text message and an empty one. The
  // whole body is kept either way, so the inner error type stays readable.
  info.message = message.empty() ? "An error occurred during streaming" : message;
  info.body = body;
  info.body_text = body.dump();
  return RawProviderError(std::move(info));
}

}  // namespace platform::anthropic
