// The error a platform layer raises for a failed provider call.
//
// Provider layers (HTTP, the OpenAI/Anthropic/... clients) report every
// failure as a `RawProviderError` that carries what the error-translation
// tables read: the class path the provider's own client library would have
// used ("openai.RateLimitError", "httpx.ConnectTimeout"), the HTTP status
// code, a provider error code, the response body and the message.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "morv_core/json.hpp"

namespace platform {

struct RawProviderErrorInfo {
  // Dotted class path, e.g. "anthropic.APIStatusError".
  std::string class_path;
  std::string message;
  std::optional<int> status_code;
  // Provider error code ("rate_limit_exceeded"), when the body has one.
  std::optional<std::string> code;
  // Parsed JSON body when the body was JSON, otherwise absent.
  std::optional<morv_core::Json> body;
  // Raw body text as received.
  std::string body_text;
  std::map<std::string, std::string> headers;
};

class RawProviderError : public std::runtime_error {
 public:
  explicit RawProviderError(RawProviderErrorInfo info)
      : std::runtime_error(info.message), info_(std::move(info)) {}

  const RawProviderErrorInfo& info() const noexcept { return info_; }
  const std::string& class_path() const noexcept { return info_.class_path; }
  // The last component of the class path: "RateLimitError".
  std::string class_name() const;
  const std::optional<int>& status_code() const noexcept { return info_.status_code; }
  const std::optional<std::string>& code() const noexcept { return info_.code; }
  const std::optional<morv_core::Json>& body() const noexcept { return info_.body; }
  const std::string& body_text() const noexcept { return info_.body_text; }

 private:
  RawProviderErrorInfo info_;
};

}  // namespace platform
