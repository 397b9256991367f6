// A ready request processor from a model id, credentials, an invoker
// configuration and the prompt templates.
//
//   auto processor = build_lm_request_processor(
//       "openai/gpt-5-nano", Json("sk-..."), {{"default_hyperparameters", {{"temperature", 0.5}}}},
//       "Talk like a {role}.", "{query}",
//       Kwargs{{"key_defaults", {{"role", "pirate"}}}, {"use_jinja", true}});
//
// The prompt builder is built first, so a template error surfaces before the
// model id is parsed or anything is logged. `config` is logged by the invoker
// builder with secrets left out; credentials belong in `credentials`.
//
// Errors: the prompt builder's (ValueError for two empty templates, TypeError
// for an unknown option in `prompt_builder_kwargs`) and the invoker
// builder's, unchanged.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_inference/request_processor/lm_request_processor.hpp"
#include "morv_inference/schema/model_id.hpp"
#include "morv_inference/utils/build_invoker.hpp"

namespace morv_inference::request_processor {

using ModelIdInput = std::variant<std::string, schema::ModelId>;

std::shared_ptr<LMRequestProcessor> build_lm_request_processor(
    const ModelIdInput& model_id, const morv_core::Json& credentials = nullptr,
    const morv_core::Kwargs& config = {}, std::string system_template = "",
    std::string user_template = "",
    const std::optional<morv_core::Kwargs>& prompt_builder_kwargs = std::nullopt);

// The same over another provider table (applications with invokers of their own).
std::shared_ptr<LMRequestProcessor> build_lm_request_processor(
    const ModelIdInput& model_id, const morv_core::Json& credentials,
    const morv_core::Kwargs& config, std::string system_template, std::string user_template,
    const std::optional<morv_core::Kwargs>& prompt_builder_kwargs,
    const utils::ProviderToInvokerMap<lm_invoker::BaseLMInvoker>& provider_to_invoker_map);

}  // namespace morv_inference::request_processor
