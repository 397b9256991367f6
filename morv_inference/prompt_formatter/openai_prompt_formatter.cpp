/*
 * Lays out the prompt as a transcript: the first letter of a role's name is upper-cased to make
 * the label, and the line feed goes before an entry rather than after it, so the text has no
 * trailing one and an empty prompt gives an empty string.
 */
#include "morv_inference/prompt_formatter/openai_prompt_formatter.hpp"

#include "morv_core/ascii.hpp"

namespace morv_inference::prompt_formatter {

std::string OpenAIPromptFormatter::_format(const std::vector<RoleText>& prompt) const {
  std::string text;
  for (std::size_t i = 0; i < prompt.size(); ++i) {
    std::string label(morv_core::to_string(prompt[i].first));
    label[0] = morv_core::ascii_upper(label[0]);
    text += (i == 0 ? "" : "\n") + label + ": " + prompt[i].second;
  }
  return text;
}

}  // namespace morv_inference::prompt_formatter
