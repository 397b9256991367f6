// Builds a language-model invoker from a model id and credentials.
//
//   auto invoker = build_lm_invoker("openai/gpt-5-nano", Json("sk-..."));
//   auto groq = build_lm_invoker("groq/llama-3.3-70b-versatile");   // key from GROQ_API_KEY
//   auto hot = build_lm_invoker("anthropic/claude-sonnet-4", nullptr,
//                               Kwargs{{"default_hyperparameters", {{"temperature", 0.9}}}});
//
// For the OpenAI-compatible providers of the Chat Completions family the
// builder sets `base_url` to the provider's endpoint (replacing one given in
// `config`) and, without credentials, reads the provider's key variable. The
// shared builder (`utils::build_invoker`) routes the model id into named
// arguments, logs the configuration without secrets and constructs the class
// that `PROVIDER_TO_LM_INVOKER_MAP` names.
//
// Throws ValueError for a malformed model id, "If credentials are not
// provided, the <VAR> environment variable must be set." for a compatible
// provider without a key, the shared builder's invalid-provider error for a
// provider without a row, and whatever the invoker's constructor raises. The
// caller's `config` is never changed.
#pragma once

#include <memory>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/static_table.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/schema/model_id.hpp"
#include "morv_inference/utils/build_invoker.hpp"

namespace morv_inference::lm_invoker {

using LMInvokerMap = utils::ProviderToInvokerMap<BaseLMInvoker>;

// Provider to invoker class; a provider's row is added as its invoker lands.
extern const morv_core::StaticTable<LMInvokerMap> PROVIDER_TO_LM_INVOKER_MAP;

std::shared_ptr<BaseLMInvoker> build_lm_invoker(const schema::ModelId& model_id,
                                                const utils::Credentials& credentials = nullptr,
                                                const morv_core::Kwargs& config = {});
std::shared_ptr<BaseLMInvoker> build_lm_invoker(std::string_view model_id,
                                                const utils::Credentials& credentials = nullptr,
                                                const morv_core::Kwargs& config = {});

// The same over another table (applications with invokers of their own).
std::shared_ptr<BaseLMInvoker> build_lm_invoker(const schema::ModelId& model_id,
                                                const utils::Credentials& credentials,
                                                const morv_core::Kwargs& config,
                                                const LMInvokerMap& provider_to_invoker_map);

}  // namespace morv_inference::lm_invoker
