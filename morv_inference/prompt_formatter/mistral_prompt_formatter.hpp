// The chat template of a Mistral model: "mistralai/" followed by `model_name`
// is loaded as a hub reference (the prefix is always added).
//
//   MistralPromptFormatter formatter;   // mistralai/Mistral-7B-Instruct-v0.3
#pragma once

#include <optional>
#include <string>

#include "morv_inference/prompt_formatter/huggingface_prompt_formatter.hpp"

namespace morv_inference::prompt_formatter {

class MistralPromptFormatter : public HuggingFacePromptFormatter {
 public:
  explicit MistralPromptFormatter(std::string model_name = "Mistral-7B-Instruct-v0.3",
                                  std::string content_separator = "\n",
                                  std::optional<HubOptions> hub = std::nullopt)
      : HuggingFacePromptFormatter("mistralai/" + model_name, std::move(content_separator),
                                   std::move(hub)) {}
};

}  // namespace morv_inference::prompt_formatter
