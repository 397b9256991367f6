/*
 * Joins the message texts in order, putting the separator before each text but the first; an empty
 * prompt gives an empty string.
 */
#include "morv_inference/prompt_formatter/agnostic_prompt_formatter.hpp"

namespace morv_inference::prompt_formatter {

std::string AgnosticPromptFormatter::_format(const std::vector<RoleText>& prompt) const {
  std::string text;
  for (std::size_t i = 0; i < prompt.size(); ++i) {
    text += (i == 0 ? "" : message_separator) + prompt[i].second;
  }
  return text;
}

}  // namespace morv_inference::prompt_formatter
