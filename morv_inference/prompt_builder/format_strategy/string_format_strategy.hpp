// The plain-brace formatting strategy: `{name}` placeholders, rendered with
// the rules of Python's `str.format` for named fields.
//
//   StringFormatStrategy strategy;
//   strategy.extract_keys("Answer {query} in {{braces}}");        // {"query"}
//   strategy.format("Answer {query} in {{braces}}", {{"query", "q"}});
//   // {"Answer q in {braces}"}
//
// Keys are the texts `KEY_EXTRACTOR_REGEX` captures: doubled braces are
// literal, and a key may hold any text but a line break. Rendering uses only
// the template's keys; values are inserted verbatim. A missing value, an
// empty or all-digit field, a lone or unclosed brace raise ValueError
// "Failed to format string template: ..." with the cause nested.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "morv_inference/prompt_builder/format_strategy/format_strategy.hpp"

namespace morv_inference::prompt_builder {

class StringFormatStrategy : public BasePromptFormattingStrategy {
 public:
  using BasePromptFormattingStrategy::BasePromptFormattingStrategy;

  std::set<std::string> extract_keys(std::optional<std::string_view> template_text) const override;
  std::string class_name() const override { return "StringFormatStrategy"; }

 protected:
  std::string render_template(std::string_view template_text,
                              const morv_core::Json& variables_map) const override;
};

}  // namespace morv_inference::prompt_builder
