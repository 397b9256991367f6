// Defines valid keys in OpenAI: the client keywords of the OpenAI embedding
// invokers.
// The namespace is `wire`: inside `em_invoker`, `schema` names the records.
#pragma once

#include <string_view>

namespace morv_inference::em_invoker::wire::openai {

struct Key {
  static constexpr std::string_view API_KEY = "api_key";
  static constexpr std::string_view BASE_URL = "base_url";
  static constexpr std::string_view HTTP_CLIENT = "http_client";
  static constexpr std::string_view MAX_RETRIES = "max_retries";
  static constexpr std::string_view MODEL = "model";
  static constexpr std::string_view TIMEOUT = "timeout";
};

}  // namespace morv_inference::em_invoker::wire::openai
