/*
 * Assembles a request processor from a model id, credentials, an invoker configuration and two
 * templates. The shorter overload forwards to the longer one with the built-in provider table, so
 * the assembly exists once. There the prompt options are checked and turned into a builder, the
 * model id is brought to one type, and the invoker made from it joins the builder in the result.
 */
#include "morv_inference/request_processor/build_lm_request_processor.hpp"

#include "morv_core/errors.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"

namespace morv_inference::request_processor {

namespace {

// `system_template` and `user_template` are given as arguments already.
void reject_duplicate_templates(const morv_core::Kwargs& kwargs) {
  // The check looks at the key alone, so an option mapping holding "user_template" throws
  // TypeError even when the argument of that name is empty.
  for (const char* name : {"system_template", "user_template"}) {
    if (kwargs.contains(name)) {
      throw morv_core::TypeError(std::string("PromptBuilder() got multiple values for argument '") +
                                 name + "'");
    }
  }
}

}  // namespace

std::shared_ptr<LMRequestProcessor> build_lm_request_processor(
    const ModelIdInput& model_id, const morv_core::Json& credentials,
    const morv_core::Kwargs& config, std::string system_template, std::string user_template,
    const std::optional<morv_core::Kwargs>& prompt_builder_kwargs) {
  return build_lm_request_processor(model_id, credentials, config, std::move(system_template),
                                    std::move(user_template), prompt_builder_kwargs,
                                    lm_invoker::PROVIDER_TO_LM_INVOKER_MAP);
}

std::shared_ptr<LMRequestProcessor> build_lm_request_processor(
    const ModelIdInput& model_id, const morv_core::Json& credentials,
    const morv_core::Kwargs& config, std::string system_template, std::string user_template,
    const std::optional<morv_core::Kwargs>& prompt_builder_kwargs,
    const utils::ProviderToInvokerMap<lm_invoker::BaseLMInvoker>& provider_to_invoker_map) {
  // Absent options become an empty mapping, so the check and the conversion below need no separate
  // case.
  morv_core::Kwargs options = prompt_builder_kwargs.value_or(morv_core::Kwargs{});
  reject_duplicate_templates(options);
  auto builder = prompt_builder::PromptBuilder::create(
      std::move(system_template), std::move(user_template),
      prompt_builder::PromptBuilderOptions::from_kwargs(options));
  // A string goes through from_string, whose errors reach the caller; a ModelId is copied as it
  // stands.
  const schema::ModelId parsed = std::holds_alternative<std::string>(model_id)
                                     ? schema::ModelId::from_string(std::get<std::string>(model_id))
                                     : std::get<schema::ModelId>(model_id);
  auto invoker = lm_invoker::build_lm_invoker(parsed, credentials, config, provider_to_invoker_map);
  return std::make_shared<LMRequestProcessor>(std::move(builder), std::move(invoker));
}

}  // namespace morv_inference::request_processor
