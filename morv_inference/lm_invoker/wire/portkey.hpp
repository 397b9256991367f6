// The words of the Portkey AI gateway: client arguments, request keys, the
// authentication modes and the headers that carry them.
//
//   config[Key::THINKING] = {{Key::TYPE, InputType::ENABLED}, {Key::BUDGET_TOKENS, 1024}};
//   headers.set(std::string(Header::CONFIG), "pc-routing-1");  // "x-portkey-config"
#pragma once

#include <string_view>

namespace morv_inference::lm_invoker::wire::portkey {

struct Key {
  static constexpr std::string_view API_KEY = "api_key";
  static constexpr std::string_view AUTHORIZATION = "Authorization";
  static constexpr std::string_view BUDGET_TOKENS = "budget_tokens";
  static constexpr std::string_view CONFIG = "config";
  static constexpr std::string_view CONTENT = "content";
  static constexpr std::string_view CONTENT_BLOCKS = "content_blocks";
  static constexpr std::string_view CUSTOM_HOST = "custom_host";
  static constexpr std::string_view DELTA = "delta";
  static constexpr std::string_view MAX_RETRIES = "max_retries";
  static constexpr std::string_view MODEL = "model";
  static constexpr std::string_view PROVIDER = "provider";
  static constexpr std::string_view REQUEST_TIMEOUT = "request_timeout";
  static constexpr std::string_view RESPONSE_FORMAT = "response_format";
  static constexpr std::string_view STRICT_OPEN_AI_COMPLIANCE = "strict_open_ai_compliance";
  static constexpr std::string_view THINKING = "thinking";
  static constexpr std::string_view TOOLS = "tools";
  static constexpr std::string_view TYPE = "type";
  static constexpr std::string_view USAGE = "usage";
};

struct InputType {
  static constexpr std::string_view ENABLED = "enabled";
};

// The authentication modes, named for callers; the invoker decides by its
// arguments alone.
struct AuthConfig {
  static constexpr std::string_view CONFIG = "config";
  static constexpr std::string_view PROVIDER_AUTH = "provider_auth";
  static constexpr std::string_view PROVIDER_CUSTOM_HOST = "provider_custom_host";
};

// The gateway's request headers.
struct Header {
  static constexpr std::string_view API_KEY = "x-portkey-api-key";
  static constexpr std::string_view CONFIG = "x-portkey-config";
  static constexpr std::string_view CUSTOM_HOST = "x-portkey-custom-host";
  static constexpr std::string_view PROVIDER = "x-portkey-provider";
  static constexpr std::string_view STRICT_OPEN_AI_COMPLIANCE =
      "x-portkey-strict-open-ai-compliance";
};

inline constexpr std::string_view DEFAULT_BASE_URL = "https://api.portkey.ai/v1";

}  // namespace morv_inference::lm_invoker::wire::portkey
