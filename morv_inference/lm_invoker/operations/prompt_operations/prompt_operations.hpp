// The `prompt` namespace of an invoker: a prompt builder bound to the invoker,
// so that a call takes prompt variables instead of messages.
//
//   invoker->prompt().build(nullptr, {.system_template = "You are helpful.",
//                                     .user_template = "{query}"});
//   const Json variables = {{"query", "Hi"}};
//   LMOutput out = co_await invoker->prompt().invoke(variables);
//   invoker->prompt().clear();                 // build and clear return the invoker
//
// `invoke` renders the messages through the builder before its only
// suspension point and hands them to the invoker's own `invoke`, so replacing
// or clearing the builder while a call waits does not affect that call.
// Nothing here is guarded: errors reach the caller as raised.
//
// Throws: `morv_core::ValueError` "Provide either prompt_builder or prompt
// templates, not both.", "Prompt builder input is required. Provide
// prompt_builder or at least one template." and "Prompt builder is not set.
// Call lm_invoker.prompt.build(...) before lm_invoker.prompt.invoke(...).";
// `morv_core::TypeError` for a template given twice; the builder's and the
// invoker's own errors unchanged. A failed `build` keeps the earlier builder.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_inference/lm_invoker/invoke_options.hpp"
#include "morv_inference/lm_invoker/operations/base_operations.hpp"
#include "morv_inference/schema/lm_output.hpp"
#include "morv_inference/schema/message.hpp"

namespace morv_inference::prompt_builder {
class PromptBuilder;
}  // namespace morv_inference::prompt_builder

namespace morv_inference::lm_invoker::operations {

// The templates of `build`; any of them given counts as template input
// (an empty `prompt_builder_kwargs` too).
struct PromptTemplates {
  std::string system_template = {};
  std::string user_template = {};
  // Further builder arguments ("key_defaults", "history_formatter",
  // "use_jinja", "jinja_env").
  std::optional<morv_core::Kwargs> prompt_builder_kwargs = {};
};

class PromptOperations : public BaseOperations {
 public:
  using BaseOperations::BaseOperations;

  std::string class_name() const override { return "PromptOperations"; }
  const SupportedMethods& supported_methods() const override;

  // Attaches `prompt_builder`, or one built from `templates`; returns the invoker.
  BaseLMInvoker& build(std::shared_ptr<prompt_builder::PromptBuilder> prompt_builder = nullptr,
                       PromptTemplates templates = {});
  // Detaches the builder; returns the invoker.
  BaseLMInvoker& clear();

  // The prompt variables are a JSON object (null for none).
  boost::asio::awaitable<schema::LMOutput> invoke(
      morv_core::Json prompt_variables = morv_core::Json::object(),
      std::optional<std::vector<schema::Message>> history = std::nullopt,
      std::optional<std::vector<schema::MessageContent>> extra_contents = std::nullopt,
      InvokeOptions options = {});

  const std::shared_ptr<prompt_builder::PromptBuilder>& prompt_builder() const noexcept {
    return prompt_builder_;
  }
  void set_prompt_builder(std::shared_ptr<prompt_builder::PromptBuilder> builder) {
    prompt_builder_ = std::move(builder);
  }

 private:
  std::shared_ptr<prompt_builder::PromptBuilder> prompt_builder_;
};

}  // namespace morv_inference::lm_invoker::operations
