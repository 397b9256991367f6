// Prompt formatters that run the chat template of a model's tokenizer.
//
//   HuggingFacePromptFormatter formatter("path/to/tokenizer-folder");
//   std::string prompt = formatter.format(messages);
//   LlamaPromptFormatter llama;                  // "meta-llama/Meta-Llama-3.1-8B-Instruct"
//   MistralPromptFormatter mistral("Mistral-7B-Instruct-v0.3");
//
// Each message reaches the template as {"role": <role value>, "content":
// <its text parts joined by content_separator>}; no generation prompt is
// added and the rendered text is returned as it is. The tokenizer is loaded
// once, at construction (see huggingface_tokenizer.hpp for where from), and
// the template is rendered in the engine's sandbox.
//
// Construction raises the optional-package check's ImportError unchanged,
// and for any OSError of loading an OSError whose message is
// `TOKENIZER_LOAD_ERROR_MESSAGE` with the reference in place of `{path}`
// (the loading error nested). Loading over the network blocks the calling
// thread on a private event loop (RuntimeError from a thread that runs one).
// `format` raises what the chat template raises.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_inference/prompt_formatter/huggingface_tokenizer.hpp"
#include "morv_inference/prompt_formatter/prompt_formatter.hpp"

namespace morv_inference::prompt_formatter {

extern const std::string TOKENIZER_LOAD_ERROR_MESSAGE;

class HuggingFacePromptFormatter : public BasePromptFormatter {
 public:
  // `hub`: where hub references load from; the environment's settings when
  // not given.
  explicit HuggingFacePromptFormatter(std::string model_name_or_path,
                                      std::string content_separator = "\n",
                                      std::optional<HubOptions> hub = std::nullopt);

  const HuggingFaceTokenizer& tokenizer() const noexcept { return *tokenizer_; }

 protected:
  std::string _format(const std::vector<RoleText>& prompt) const override;
  void _load_tokenizer(const std::string& path, const HubOptions& hub);

 private:
  std::optional<HuggingFaceTokenizer> tokenizer_;
};

}  // namespace morv_inference::prompt_formatter
