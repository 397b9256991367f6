// The words OpenRouter adds to the Chat Completions API.
//
//   config[Key::EXTRA_BODY][Key::PROVIDER] = {{Key::ORDER, {"openai"}}};
//   tool[Key::TYPE] = InputType::WEB_SEARCH;             // "openrouter:web_search"
#pragma once

#include <string_view>

namespace morv_inference::lm_invoker::wire::openrouter {

// Each value is its member's name in lower case. ANNOTATIONS, DELTA, EXTRA_BODY and ORDER are
// absent from the Chat Completions `Key`; the other members repeat its text exactly, so a change
// to one of those must be made in both.
struct Key {
  static constexpr std::string_view API_KEY = "api_key";
  static constexpr std::string_view ANNOTATIONS = "annotations";
  static constexpr std::string_view PARAMETERS = "parameters";
  static constexpr std::string_view BASE_URL = "base_url";
  static constexpr std::string_view DELTA = "delta";
  static constexpr std::string_view EXTRA_BODY = "extra_body";
  static constexpr std::string_view MAX_RETRIES = "max_retries";
  static constexpr std::string_view MESSAGE = "message";
  static constexpr std::string_view ORDER = "order";
  static constexpr std::string_view PROVIDER = "provider";
  static constexpr std::string_view TOOLS = "tools";
  static constexpr std::string_view TIMEOUT = "timeout";
  static constexpr std::string_view TYPE = "type";
};

// The value carries the "openrouter:" prefix, so it cannot be swapped with the xAI
// `SearchType::WEB_SEARCH`, which is plain "web_search".
struct InputType {
  static constexpr std::string_view WEB_SEARCH = "openrouter:web_search";
};

}  // namespace morv_inference::lm_invoker::wire::openrouter
