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
#include <string_view>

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
  // Further attributes that the provider's client library exposes on its
  // error, by name, as a JSON object: "status" (an SDK's own status field),
  // "response" (the response object, e.g. {"status_code": 503} or Bedrock's
  // {"ResponseMetadata": {"HTTPStatusCode": 429}}), "error_code" (LangChain),
  // or a "code"/"status_code" of another kind than the typed fields hold.
  // An entry here wins over the typed field of the same name.
  morv_core::Json attributes = morv_core::Json::object();
  // Text form of a gRPC error's status, as its `code()` prints it:
  // "StatusCode.UNAVAILABLE". Absent for errors that are not gRPC errors.
  std::optional<std::string> grpc_status;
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
  const std::optional<std::string>& grpc_status() const noexcept { return info_.grpc_status; }

  // The named attribute as the error-translation hooks read it; null when the
  // error has no such attribute (or it holds None). "code", "status_code" and
  // "body" fall back to the typed fields. "response" falls back to
  // {"status_code": <status>} when a status is known: a status error of an
  // HTTP client always carries the response it failed on. Set "response" to
  // null in `attributes` for a client whose errors carry no response object.
  morv_core::Json attribute(std::string_view name) const;

 private:
  RawProviderErrorInfo info_;
};

}  // namespace platform
