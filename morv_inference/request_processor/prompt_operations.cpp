/*
 * Links a prompt builder to an invoker and runs calls through that link. build_prompt settles on
 * one builder, given or made from templates, and stores it in the invoker's prompt namespace.
 * invoke_prompt fetches it from there to format the messages, so build_prompt, or another way of
 * setting the builder, has to come first.
 */
#include "morv_inference/request_processor/prompt_operations.hpp"

#include "morv_core/errors.hpp"
#include "morv_inference/lm_invoker/operations/base_operations.hpp"

namespace morv_inference::request_processor {

lm_invoker::BaseLMInvoker& build_prompt(lm_invoker::BaseLMInvoker& invoker,
                                        PromptBuildInput input) {
  // An options mapping counts as template input even when empty: beside a ready builder it
  // triggers the first error, and alone it passes both checks and leads to create with two empty
  // templates.
  bool has_templates = !input.system_template.empty() || !input.user_template.empty() ||
                       input.prompt_builder_kwargs.has_value();
  if (input.prompt_builder && has_templates) {
    throw morv_core::ValueError("Provide either prompt_builder or prompt templates, not both.");
  }
  if (!input.prompt_builder && !has_templates) {
    throw morv_core::ValueError(
        "Prompt builder input is required. Provide prompt_builder or at least one template.");
  }
  if (!input.prompt_builder) {
    input.prompt_builder = prompt_builder::PromptBuilder::create(
        std::move(input.system_template), std::move(input.user_template),
        prompt_builder::PromptBuilderOptions::from_kwargs(
            input.prompt_builder_kwargs.value_or(morv_core::Kwargs{})));
  }
  invoker.prompt().set_prompt_builder(std::move(input.prompt_builder));
  return invoker;
}

boost::asio::awaitable<schema::LMOutput> invoke_prompt(
    std::shared_ptr<lm_invoker::BaseLMInvoker> invoker, PromptInvocation invocation) {
  // The awaitable starts running only when awaited, so a missing builder shows up at the co_await,
  // not at the call.
  auto builder = invoker->prompt().prompt_builder();
  if (!builder) {
    throw morv_core::ValueError(
        "Prompt builder is not set. Call lm_invoker.prompt.build(...) before "
        "lm_invoker.prompt.invoke(...).");
  }
  auto messages =
      builder->format(invocation.prompt_kwargs, invocation.history, invocation.extra_contents);
  co_return co_await invoker->invoke(std::move(messages), std::move(invocation.options));
}

}  // namespace morv_inference::request_processor
