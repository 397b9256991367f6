// The errors of the LangChain layer, as `platform::RawProviderError`s.
//
// LangChain marks its own errors with an error code in their `error_code`
// attribute, and the library's error translation reads that code alone. A
// chat model that an application writes raises the same way:
//
//   throw make_error(class_path::kLangChainException, ErrorCode::MODEL_RATE_LIMIT,
//                    "Too many requests.");
//
// An error of a wrapped provider client (an "openai.RateLimitError" of its
// own) passes through unchanged and is translated by that provider's rules.
#pragma once

#include <string>
#include <string_view>

#include "platform/raw_provider_error.hpp"

namespace platform::langchain {

namespace class_path {
inline constexpr std::string_view kLangChainException =
    "langchain_core.exceptions.LangChainException";
inline constexpr std::string_view kOutputParserException =
    "langchain_core.exceptions.OutputParserException";
}  // namespace class_path

struct ErrorCode {
  static constexpr std::string_view INVALID_PROMPT_INPUT = "INVALID_PROMPT_INPUT";
  static constexpr std::string_view INVALID_TOOL_RESULTS = "INVALID_TOOL_RESULTS";
  static constexpr std::string_view MESSAGE_COERCION_FAILURE = "MESSAGE_COERCION_FAILURE";
  static constexpr std::string_view MODEL_AUTHENTICATION = "MODEL_AUTHENTICATION";
  static constexpr std::string_view MODEL_NOT_FOUND = "MODEL_NOT_FOUND";
  static constexpr std::string_view MODEL_RATE_LIMIT = "MODEL_RATE_LIMIT";
  static constexpr std::string_view OUTPUT_PARSING_FAILURE = "OUTPUT_PARSING_FAILURE";
};

// An error of `class_path` whose `error_code` attribute is `error_code`.
RawProviderError make_error(std::string_view class_path, std::string_view error_code,
                            std::string message);

}  // namespace platform::langchain
