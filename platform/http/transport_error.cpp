#include "platform/http/transport_error.hpp"

#include "morv_core/url_redaction.hpp"
#include "platform/http/response.hpp"
#include "platform/http/url.hpp"

namespace platform::http {

RawProviderError transport_error(std::string_view class_path, std::string message) {
  RawProviderErrorInfo info;
  info.class_path = std::string(class_path);
  info.message = std::move(message);
  return RawProviderError(std::move(info));
}

RawProviderError status_error(const HttpResponse& response) {
  RawProviderErrorInfo info;
  info.class_path = std::string(class_path::kHTTPStatusError);
  const char* kind = response.status >= 500 ? "Server error" : "Client error";
  info.message = std::string(kind) + " '" + std::to_string(response.status) +
                 (response.reason.empty() ? "" : " " + response.reason) + "' for url '" +
                 morv_core::redact_url(response.url) + "'";
  info.status_code = response.status;
  info.body_text = response.body;
  info.headers = response.headers.to_map();
  auto parsed = morv_core::Json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded()) {
    info.body = std::move(parsed);
    if (info.body->is_object()) {
      // Providers put their own error code in "error.code" or "code".
      const auto& body = *info.body;
      const morv_core::Json* code = nullptr;
      if (auto error = body.find("error"); error != body.end() && error->is_object()) {
        if (auto inner = error->find("code"); inner != error->end()) {
          code = &*inner;
        }
      } else if (auto top = body.find("code"); top != body.end()) {
        code = &*top;
      }
      if (code != nullptr && code->is_string()) {
        info.code = code->get<std::string>();
      }
    }
  }
  return RawProviderError(std::move(info));
}

}  // namespace platform::http
