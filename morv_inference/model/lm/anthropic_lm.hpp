// Model names of Anthropic's language models.
//
//   std::string model_name = AnthropicLM::CLAUDE_SONNET_4_6;  // for AnthropicLMInvoker
//
// Deprecated members still read as their model name and warn once per
// process (see deprecated.hpp).
#pragma once

#include <chrono>
#include <string_view>

#include "morv_inference/model/deprecated.hpp"

namespace morv_inference::model {

// Offers the Anthropic model names, with plain C strings for current models and `Deprecated`
// objects for those given a retirement date. The date only feeds the warning text: nothing here
// compares it with the clock, so a retired member warns before and after that day alike. The
// module name here selects the logger that receives the warning.
inline constexpr std::string_view kAnthropicLMModule = "morv_inference.model.lm.anthropic_lm";

struct AnthropicLM {
  static constexpr const char* CLAUDE_OPUS_5 = "claude-opus-5";
  static constexpr const char* CLAUDE_SONNET_5 = "claude-sonnet-5";
  static constexpr const char* CLAUDE_MYTHOS_5 = "claude-mythos-5";
  static constexpr const char* CLAUDE_FABLE_5 = "claude-fable-5";
  static constexpr const char* CLAUDE_OPUS_4_8 = "claude-opus-4-8";
  static constexpr const char* CLAUDE_OPUS_4_7 = "claude-opus-4-7";
  static constexpr const char* CLAUDE_OPUS_4_6 = "claude-opus-4-6";
  static constexpr const char* CLAUDE_SONNET_4_6 = "claude-sonnet-4-6";
  static constexpr const char* CLAUDE_OPUS_4_5 = "claude-opus-4-5";
  static constexpr const char* CLAUDE_SONNET_4_5 = "claude-sonnet-4-5";
  static constexpr const char* CLAUDE_HAIKU_4_5 = "claude-haiku-4-5";
  static inline const Deprecated CLAUDE_OPUS_4_1 =
      Deprecated::retired("claude-opus-4-1", std::chrono::year{2026} / std::chrono::August / 1)
          .bind("AnthropicLM", "CLAUDE_OPUS_4_1", kAnthropicLMModule);
  // The value differs from what the member name suggests: it reads as "claude-opus-4-0", and its
  // warning ends with "Retired June 15, 2026.".
  static inline const Deprecated CLAUDE_OPUS_4 =
      Deprecated::retired("claude-opus-4-0", std::chrono::year{2026} / std::chrono::June / 15)
          .bind("AnthropicLM", "CLAUDE_OPUS_4", kAnthropicLMModule);
  // Copying the member with `auto` gives another `Deprecated` and logs nothing; the warning comes
  // when the copy is converted to `std::string`.
  static inline const Deprecated CLAUDE_SONNET_4 =
      Deprecated::retired("claude-sonnet-4-0", std::chrono::year{2026} / std::chrono::June / 15)
          .bind("AnthropicLM", "CLAUDE_SONNET_4", kAnthropicLMModule);
};

}  // namespace morv_inference::model
