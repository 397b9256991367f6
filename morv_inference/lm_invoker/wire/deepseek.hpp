// The words DeepSeek adds to the Chat Completions API.
//
//   config[Key::EXTRA_BODY][Key::THINKING] = {{Key::TYPE, InputType::ENABLED}};
//   usage[Key::PROMPT_CACHE_HIT_TOKENS];                 // cached prompt tokens
#pragma once

#include <string_view>

namespace morv_inference::lm_invoker::wire::deepseek {

// Compile-time views of string literals, so they need no start-up initialisation and stay valid
// for the whole program; a misspelt value still compiles and simply names a different JSON member.
struct Key {
  static constexpr std::string_view API_KEY = "api_key";
  static constexpr std::string_view BASE_URL = "base_url";
  // Outer level of a nested path: with THINKING, TYPE and InputType::ENABLED it builds
  // {"extra_body": {"thinking": {"type": "enabled"}}}.
  static constexpr std::string_view EXTRA_BODY = "extra_body";
  static constexpr std::string_view FINISH_REASON = "finish_reason";
  static constexpr std::string_view FUNCTION = "function";
  static constexpr std::string_view MAX_RETRIES = "max_retries";
  static constexpr std::string_view NAME = "name";
  static constexpr std::string_view PROMPT_CACHE_HIT_TOKENS = "prompt_cache_hit_tokens";
  static constexpr std::string_view REASONING_EFFORT = "reasoning_effort";
  static constexpr std::string_view THINKING = "thinking";
  static constexpr std::string_view TIMEOUT = "timeout";
  static constexpr std::string_view TOOLS = "tools";
  static constexpr std::string_view TOOL_CHOICE = "tool_choice";
  static constexpr std::string_view TYPE = "type";
  static constexpr std::string_view USAGE = "usage";
};

struct InputType {
  static constexpr std::string_view DISABLED = "disabled";
  static constexpr std::string_view ENABLED = "enabled";
  // Same text as Key::FUNCTION, but for the value position: a Chat Completions tool is {"type":
  // "function", "function": {...}}, where the first "function" is this one.
  static constexpr std::string_view FUNCTION = "function";
};

}  // namespace morv_inference::lm_invoker::wire::deepseek
