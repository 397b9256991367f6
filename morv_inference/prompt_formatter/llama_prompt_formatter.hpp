// The chat template of a Llama model: "meta-llama/" followed by `model_name`
// is loaded as a hub reference (the prefix is always added).
//
//   LlamaPromptFormatter formatter;   // meta-llama/Meta-Llama-3.1-8B-Instruct
#pragma once

#include <optional>
#include <string>

#include "morv_inference/prompt_formatter/huggingface_prompt_formatter.hpp"

namespace morv_inference::prompt_formatter {

class LlamaPromptFormatter : public HuggingFacePromptFormatter {
 public:
  explicit LlamaPromptFormatter(std::string model_name = "Meta-Llama-3.1-8B-Instruct",
                                std::string content_separator = "\n",
                                std::optional<HubOptions> hub = std::nullopt)
      : HuggingFacePromptFormatter("meta-llama/" + model_name, std::move(content_separator),
                                   std::move(hub)) {}
};

}  // namespace morv_inference::prompt_formatter
