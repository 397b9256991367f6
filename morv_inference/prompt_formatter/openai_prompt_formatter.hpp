// A transcript layout: one line per message, led by its role label
// ("System: ", "User: ", "Assistant: "), entries joined by a line feed.
//
//   OpenAIPromptFormatter("---").format(messages);
//   // "User: Hello---how are you?\nAssistant: I'm fine---thank you!"
#pragma once

#include <string>
#include <vector>

#include "morv_inference/prompt_formatter/prompt_formatter.hpp"

namespace morv_inference::prompt_formatter {

class OpenAIPromptFormatter : public BasePromptFormatter {
 public:
  using BasePromptFormatter::BasePromptFormatter;

 protected:
  std::string _format(const std::vector<RoleText>& prompt) const override;
};

}  // namespace morv_inference::prompt_formatter
