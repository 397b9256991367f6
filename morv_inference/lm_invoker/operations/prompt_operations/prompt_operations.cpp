/*
 * Holds one shared prompt builder for the invoker: build sets it, clear drops it, and invoke
 * formats messages with it and passes them on to the invoker. A call to invoke needs a builder set
 * beforehand.
 */
#include "morv_inference/lm_invoker/operations/prompt_operations/prompt_operations.hpp"

#include "morv_core/errors.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/prompt_builder/prompt_builder.hpp"

namespace morv_inference::lm_invoker::operations {

const SupportedMethods& PromptOperations::supported_methods() const {
  static const SupportedMethods kSupported{"build", "clear", "invoke"};
  return kSupported;
}

BaseLMInvoker& PromptOperations::build(
    std::shared_ptr<prompt_builder::PromptBuilder> prompt_builder, PromptTemplates templates) {
  // An empty template string counts as not given, so passing only empty strings ends in the "input
  // is required" error.
  const bool has_templates = !templates.system_template.empty() ||
                             !templates.user_template.empty() ||
                             templates.prompt_builder_kwargs.has_value();
  if (prompt_builder && has_templates) {
    throw morv_core::ValueError("Provide either prompt_builder or prompt templates, not both.");
  }
  if (!prompt_builder && !has_templates) {
    throw morv_core::ValueError(
        "Prompt builder input is required. Provide prompt_builder or at least one template.");
  }
  if (!prompt_builder) {
    prompt_builder::PromptBuilderOptions options;
    if (templates.prompt_builder_kwargs) {
      // Templates travel as separate arguments, so they are refused among the kwargs even when the
      // matching argument is empty. Kwargs holding just "user_template" pass the checks above and
      // fail here.
      for (const char* name : {"system_template", "user_template"}) {
        if (templates.prompt_builder_kwargs->contains(name)) {
          throw morv_core::TypeError(
              "PromptBuilder.__init__() got multiple values for keyword argument '" +
              std::string(name) + "'");
        }
      }
      options = prompt_builder::PromptBuilderOptions::from_kwargs(*templates.prompt_builder_kwargs);
    }
    prompt_builder = prompt_builder::PromptBuilder::create(std::move(templates.system_template),
                                                           std::move(templates.user_template),
                                                           std::move(options));
  }
  // Assigned last, after everything that can throw, which is what leaves the earlier builder in
  // place on failure.
  prompt_builder_ = std::move(prompt_builder);
  return invoker();
}

BaseLMInvoker& PromptOperations::clear() {
  prompt_builder_.reset();
  return invoker();
}

boost::asio::awaitable<schema::LMOutput> PromptOperations::invoke(
    morv_core::Json prompt_variables, std::optional<std::vector<schema::Message>> history,
    std::optional<std::vector<schema::MessageContent>> extra_contents, InvokeOptions options) {
  // The body starts when the awaitable is awaited, so the builder read is the one set at that
  // moment, and a missing one is reported from the co_await. The local shared_ptr keeps it alive
  // for this call.
  const std::shared_ptr<prompt_builder::PromptBuilder> builder = prompt_builder_;
  if (!builder) {
    throw morv_core::ValueError(
        "Prompt builder is not set. Call lm_invoker.prompt.build(...) before "
        "lm_invoker.prompt.invoke(...).");
  }
  std::vector<schema::Message> messages =
      builder->format(prompt_variables, history, extra_contents);
  co_return co_await invoker().invoke(std::move(messages), std::move(options));
}

}  // namespace morv_inference::lm_invoker::operations
