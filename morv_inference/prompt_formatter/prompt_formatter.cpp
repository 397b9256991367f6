/*
 * Renders messages in two virtual steps: the parts of a message are first reduced to one text,
 * then the role and text pairs, in message order, go to the layout step. A message without text
 * parts keeps its place as a pair with an empty text.
 */
#include "morv_inference/prompt_formatter/prompt_formatter.hpp"

#include "morv_core/errors.hpp"

namespace morv_inference::prompt_formatter {

std::string BasePromptFormatter::format(const std::vector<schema::Message>& messages) const {
  std::vector<RoleText> prompt;
  prompt.reserve(messages.size());
  for (const auto& message : messages) {
    prompt.emplace_back(message.role, _format_content(message.contents));
  }
  return _format(prompt);
}

std::string BasePromptFormatter::_format(const std::vector<RoleText>&) const {
  throw morv_core::NotImplementedError("");
}

std::string BasePromptFormatter::_format_content(
    const std::vector<schema::MessageContent>& content) const {
  std::string text;
  // A flag, not a test for empty `text`: the parts "" and "b" must still give "\nb" with the
  // default separator.
  bool first = true;
  for (const auto& part : content) {
    if (const auto* part_text = std::get_if<std::string>(&part)) {
      text += (first ? "" : content_separator) + *part_text;
      first = false;
    }
  }
  return text;
}

}  // namespace morv_inference::prompt_formatter
