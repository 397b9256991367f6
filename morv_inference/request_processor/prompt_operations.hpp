// Attaching a prompt builder to an invoker and invoking through it: the
// `build` and `invoke` of an invoker's prompt namespace, which holds the
// builder (`invoker.prompt().prompt_builder()`).
//
//   build_prompt(*invoker, {.system_template = "Be brief.", .user_template = "{query}"});
//   // Named before the await, as invoke_options.hpp asks.
//   PromptInvocation call{.prompt_kwargs = {{"query", "Hi"}}, .options = {.max_calls = 3}};
//   LMOutput out = co_await invoke_prompt(invoker, std::move(call));
//
// Errors: ValueError "Provide either prompt_builder or prompt templates, not
// both." / "Prompt builder input is required. Provide prompt_builder or at
// least one template." from `build_prompt`; "Prompt builder is not set. Call
// lm_invoker.prompt.build(...) before lm_invoker.prompt.invoke(...)." from
// `invoke_prompt`; the prompt builder's and the invoker's errors unchanged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_inference/lm_invoker/invoke_options.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/prompt_builder/prompt_builder.hpp"

namespace morv_inference::request_processor {

struct PromptBuildInput {
  std::shared_ptr<prompt_builder::PromptBuilder> prompt_builder = {};
  std::string system_template = {};
  std::string user_template = {};
  // The prompt builder's further options; none counts as absent.
  std::optional<morv_core::Kwargs> prompt_builder_kwargs = {};
};

// Stores the given builder, or a new one made of the templates, on the
// invoker (replacing any earlier one) and returns the invoker.
lm_invoker::BaseLMInvoker& build_prompt(lm_invoker::BaseLMInvoker& invoker, PromptBuildInput input);

struct PromptInvocation {
  // The prompt keys: a JSON object of key to value.
  morv_core::Json prompt_kwargs = morv_core::Json::object();
  std::optional<std::vector<schema::Message>> history = {};
  std::optional<std::vector<schema::MessageContent>> extra_contents = {};
  // The invoker call's own options (streaming, tools, tracing).
  lm_invoker::InvokeOptions options = {};
};

// Formats with the attached builder and awaits the invoker once.
boost::asio::awaitable<schema::LMOutput> invoke_prompt(
    std::shared_ptr<lm_invoker::BaseLMInvoker> invoker, PromptInvocation invocation);

}  // namespace morv_inference::request_processor
