/*
 * Loads a model's tokenizer at construction and renders prompts through its chat template. The
 * constructor either fills tokenizer_ or throws, so _format and tokenizer() dereference it without
 * a test.
 */
#include "morv_inference/prompt_formatter/huggingface_prompt_formatter.hpp"

#include <exception>

#include "morv_core/errors.hpp"
#include "morv_core/optional_packages.hpp"

namespace morv_inference::prompt_formatter {

using morv_core::Json;

// _load_tokenizer puts the model reference in place of "{path}". The placeholder must stay in the
// text, since replace throws std::out_of_range when find gives npos.
const std::string TOKENIZER_LOAD_ERROR_MESSAGE =
    "Failed to load tokenizer because either the provided model name or path is incorrect\n"
    "or you have no access to the model's repository. Please make sure that:\n"
    "1. The model name or path is either a valid model name or a local folder.\n"
    "2. You have access to the model's repository (https://huggingface.co/{path}) (Only for gated "
    "models).\n"
    "3. You have logged in to HuggingFace in your system. This can be done as follows:\n"
    "   3.1. Install huggingface-hub: ```pip install huggingface-hub```\n"
    "   3.2. Login to HuggingFace: ```huggingface-cli login```\n"
    "   3.3. Enter your HuggingFace token.";

HuggingFacePromptFormatter::HuggingFacePromptFormatter(std::string model_name_or_path,
                                                       std::string content_separator,
                                                       std::optional<HubOptions> hub)
    : BasePromptFormatter(std::move(content_separator)) {
  _load_tokenizer(model_name_or_path, hub ? *hub : HubOptions::from_environment());
}

void HuggingFacePromptFormatter::_load_tokenizer(const std::string& path, const HubOptions& hub) {
  try {
    // Checked first, so a missing package is reported before a file or the network is touched.
    morv_core::check_optional_packages("transformers", {"huggingface"});
    tokenizer_ = HuggingFaceTokenizer::from_pretrained_sync(path, hub);
  } catch (const morv_core::OSError&) {
    // Works on a copy, so the shared constant keeps its placeholder for the next failure; 6 below
    // is the length of "{path}".
    std::string message = TOKENIZER_LOAD_ERROR_MESSAGE;
    message.replace(message.find("{path}"), 6, path);
    std::throw_with_nested(morv_core::OSError(message));
  }
}

std::string HuggingFacePromptFormatter::_format(const std::vector<RoleText>& prompt) const {
  // One user message "Hi" becomes [{"role": "user", "content": "Hi"}]; the order of the prompt is
  // kept.
  Json conversation = Json::array();
  for (const auto& [role, text] : prompt) {
    conversation.push_back(
        Json{{"role", std::string(morv_core::to_string(role))}, {"content", text}});
  }
  return tokenizer_->apply_chat_template(conversation, false);
}

}  // namespace morv_inference::prompt_formatter
