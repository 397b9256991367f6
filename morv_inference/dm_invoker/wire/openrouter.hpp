// The words of the OpenRouter decision-model invoker: its client's arguments,
// the request argument that carries every option, and the routing key.
#pragma once

#include <string_view>

namespace morv_inference::dm_invoker::wire::openrouter {

// Defines valid keys in OpenRouter decision model requests and responses.
struct Key {
  static constexpr std::string_view API_KEY = "api_key";
  static constexpr std::string_view BASE_URL = "base_url";
  static constexpr std::string_view EXTRA_BODY = "extra_body";
  static constexpr std::string_view MODEL = "model";
  static constexpr std::string_view PROVIDER = "provider";
  static constexpr std::string_view RETRY = "retry";
  static constexpr std::string_view TIMEOUT = "timeout";
};

}  // namespace morv_inference::dm_invoker::wire::openrouter
