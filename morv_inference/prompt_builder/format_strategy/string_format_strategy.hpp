// The plain-brace formatting strategy: `{name}` placeholders, rendered with
// the rules of Python's `str.format` for named fields.
//
//   StringFormatStrategy strategy;
//   strategy.extract_keys("Answer {query} in {{braces}}");        // {"query"}
//   strategy.format("Answer {query} in {{braces}}", {{"query", "q"}});
//   // {"Answer q in {braces}"}
//
// Keys are the texts `KEY_EXTRACTOR_REGEX` captures: doubled braces are
// literal, and a key may hold any text but a line break. Rendering is
// Python's `str.format` with exactly the template's keys as named values;
// values are inserted verbatim. A field with a format, conversion or lookup
// (`{n:>5}`, `{v!r}`, `{d[k]}`) renders only when the template also holds the
// plain `{n}` and a value is given for the whole field text, as in Python.
// A missing value, an empty or all-digit field, a bad layout, a lone or
// unclosed brace raise ValueError "Failed to format string template: ..."
// with the cause (KeyError, IndexError, ValueError ...) nested.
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
