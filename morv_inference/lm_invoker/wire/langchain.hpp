// The words the LangChain invoker writes into LangChain messages and reads
// from LangChain answers.
//
//   part[Key::TYPE] = InputType::IMAGE_URL;              // "image_url"
//   usage[Key::INPUT_TOKEN_DETAILS][Key::CACHE_READ];     // "input_token_details", "cache_read"
//
// Constants only; the translator never spells a LangChain key itself.
#pragma once

#include <string_view>

namespace morv_inference::lm_invoker::wire::langchain {

// Valid keys in LangChain.
struct Key {
  static constexpr std::string_view ARGS = "args";
  static constexpr std::string_view ERROR_CODE = "error_code";
  static constexpr std::string_view FINISH_REASON = "finish_reason";
  static constexpr std::string_view ID = "id";
  static constexpr std::string_view IMAGE_URL = "image_url";
  static constexpr std::string_view INPUT_TOKEN_DETAILS = "input_token_details";
  static constexpr std::string_view INPUT_TOKENS = "input_tokens";
  static constexpr std::string_view MAX_RETRIES = "max_retries";
  static constexpr std::string_view NAME = "name";
  static constexpr std::string_view OUTPUT_TOKENS = "output_tokens";
  static constexpr std::string_view OUTPUT_TOKEN_DETAILS = "output_token_details";
  static constexpr std::string_view CACHE_CREATION = "cache_creation";
  static constexpr std::string_view CACHE_READ = "cache_read";
  static constexpr std::string_view PARSED = "parsed";
  static constexpr std::string_view RAW = "raw";
  static constexpr std::string_view REASONING = "reasoning";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view TIMEOUT = "timeout";
  static constexpr std::string_view TYPE = "type";
  static constexpr std::string_view URL = "url";
  // The named argument a streamed call passes to ask for token usage.
  static constexpr std::string_view STREAM_USAGE = "stream_usage";
};

// Valid input types in LangChain.
struct InputType {
  static constexpr std::string_view IMAGE_URL = "image_url";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view TOOL_CALL = "tool_call";
};

}  // namespace morv_inference::lm_invoker::wire::langchain
