// The layout without model-specific markup: message texts joined by
// `message_separator`, roles left out.
//
//   AgnosticPromptFormatter("\n###\n", "---").format(messages);
//   // "Hello---how are you?\n###\nI'm fine---thank you!"
#pragma once

#include <string>
#include <vector>

#include "morv_inference/prompt_formatter/prompt_formatter.hpp"

namespace morv_inference::prompt_formatter {

class AgnosticPromptFormatter : public BasePromptFormatter {
 public:
  explicit AgnosticPromptFormatter(std::string message_separator = "\n",
                                   std::string content_separator = "\n")
      : BasePromptFormatter(std::move(content_separator)),
        message_separator(std::move(message_separator)) {}

  // Placed between the texts of two messages; read at every call.
  std::string message_separator;

 protected:
  std::string _format(const std::vector<RoleText>& prompt) const override;
};

}  // namespace morv_inference::prompt_formatter
