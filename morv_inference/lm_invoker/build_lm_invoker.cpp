/*
 * Picks and builds the invoker for a model id. A static table maps each listed provider to a class
 * name and a `from_kwargs` factory, and the shorter overloads supply that table to the one that
 * does the work. Providers found by `find_compatible_provider` first get their base URL and a key,
 * from the caller or the environment; the others go straight to `utils::build_invoker` with their
 * arguments unchanged. A new provider needs a row in the table, and also an entry among the
 * compatible ones if it relies on that routing.
 */
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"

#include <string>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_inference/internal/kwarg_reader.hpp"
#include "morv_inference/lm_invoker/anthropic_lm_invoker.hpp"
#include "morv_inference/lm_invoker/azure_openai_lm_invoker.hpp"
#include "morv_inference/lm_invoker/bedrock_lm_invoker.hpp"
#include "morv_inference/lm_invoker/datasaur_lm_invoker.hpp"
#include "morv_inference/lm_invoker/deepseek_lm_invoker.hpp"
#include "morv_inference/lm_invoker/google_lm_invoker.hpp"
#include "morv_inference/lm_invoker/langchain_lm_invoker.hpp"
#include "morv_inference/lm_invoker/litellm_lm_invoker.hpp"
#include "morv_inference/lm_invoker/openai_chat_completions_compatible.hpp"
#include "morv_inference/lm_invoker/openai_chat_completions_lm_invoker.hpp"
#include "morv_inference/lm_invoker/openai_lm_invoker.hpp"
#include "morv_inference/lm_invoker/openrouter_lm_invoker.hpp"
#include "morv_inference/lm_invoker/portkey_lm_invoker.hpp"
#include "morv_inference/lm_invoker/sea_lion_lm_invoker.hpp"
#include "morv_inference/lm_invoker/snowflake_lm_invoker.hpp"
#include "morv_inference/lm_invoker/xai_lm_invoker.hpp"

namespace morv_inference::lm_invoker {

namespace {

// One row per landed provider invoker, in the provider enumeration's order.
const LMInvokerMap& build_provider_to_lm_invoker_map() {
  // Shared by the rows of providers that use the chat completions invoker. Such rows are
  // identical, so what tells these providers apart is the base URL and key added in
  // `build_lm_invoker`, not the table.
  const std::string kChat = "OpenAIChatCompletionsLMInvoker";
  const auto chat = &OpenAIChatCompletionsLMInvoker::from_kwargs;
  // Initialized once, on the first call, and alive until the program ends, so the returned
  // reference stays valid for callers that keep it.
  static const LMInvokerMap table = {
      {schema::ModelProvider::kAlibaba, {kChat, chat}},
      {schema::ModelProvider::kAnthropic, {"AnthropicLMInvoker", &AnthropicLMInvoker::from_kwargs}},
      {schema::ModelProvider::kAzureOpenAI,
       {"AzureOpenAILMInvoker", &AzureOpenAILMInvoker::from_kwargs}},
      {schema::ModelProvider::kBedrock, {"BedrockLMInvoker", &BedrockLMInvoker::from_kwargs}},
      {schema::ModelProvider::kDatasaur, {"DatasaurLMInvoker", &DatasaurLMInvoker::from_kwargs}},
      {schema::ModelProvider::kDeepInfra, {kChat, chat}},
      {schema::ModelProvider::kDeepSeek, {"DeepSeekLMInvoker", &DeepSeekLMInvoker::from_kwargs}},
      {schema::ModelProvider::kGoogle, {"GoogleLMInvoker", &GoogleLMInvoker::from_kwargs}},
      {schema::ModelProvider::kGroq, {kChat, chat}},
      {schema::ModelProvider::kLangChain, {"LangChainLMInvoker", &LangChainLMInvoker::from_kwargs}},
      {schema::ModelProvider::kLiteLLM, {"LiteLLMLMInvoker", &LiteLLMLMInvoker::from_kwargs}},
      {schema::ModelProvider::kMoonshotAI, {kChat, chat}},
      {schema::ModelProvider::kNovitaAI, {kChat, chat}},
      {schema::ModelProvider::kOpenAI, {"OpenAILMInvoker", &OpenAILMInvoker::from_kwargs}},
      {schema::ModelProvider::kPortkey, {"PortkeyLMInvoker", &PortkeyLMInvoker::from_kwargs}},
      {schema::ModelProvider::kOpenAIChatCompletions, {kChat, chat}},
      {schema::ModelProvider::kOpenRouter,
       {"OpenRouterLMInvoker", &OpenRouterLMInvoker::from_kwargs}},
      {schema::ModelProvider::kSeaLion, {"SeaLionLMInvoker", &SeaLionLMInvoker::from_kwargs}},
      {schema::ModelProvider::kSnowflake, {"SnowflakeLMInvoker", &SnowflakeLMInvoker::from_kwargs}},
      {schema::ModelProvider::kTogetherAI, {kChat, chat}},
      {schema::ModelProvider::kXAI, {"XAILMInvoker", &XAILMInvoker::from_kwargs}},
      {schema::ModelProvider::kZAI, {kChat, chat}},
  };
  return table;
}

// Looks only at the outer value: null, "" and {} count as empty, while an object such as
// {"api_key": ""} counts as given because it has a member.
bool is_empty_credential(const utils::Credentials& credentials) {
  return credentials.is_null() ||
         (credentials.is_string() && credentials.get_ref<const std::string&>().empty()) ||
         (credentials.is_object() && credentials.empty());
}

}  // namespace

// `constinit` makes the compiler reject any run-time initialization of this object, so it is ready
// before other globals are constructed, whatever their order. That works because it starts out
// with just the address of the function above, not the map.
constinit const morv_core::StaticTable<LMInvokerMap> PROVIDER_TO_LM_INVOKER_MAP{
    &build_provider_to_lm_invoker_map};

std::shared_ptr<BaseLMInvoker> build_lm_invoker(const schema::ModelId& model_id,
                                                const utils::Credentials& credentials,
                                                const morv_core::Kwargs& config,
                                                const LMInvokerMap& provider_to_invoker_map) {
  // A null result means the provider has no preset endpoint, so its credentials are not checked
  // here.
  const CompatibleProvider* compatible = find_compatible_provider(model_id.provider);
  if (compatible == nullptr) {
    return utils::build_invoker(model_id, credentials, config, provider_to_invoker_map);
  }
  // The caller's `config` is const and may be reused for another model, so the provider's base URL
  // goes into a copy.
  morv_core::Kwargs routed = config;
  routed.set(std::string(utils::Key::BASE_URL), std::string(compatible->base_url));
  utils::Credentials key = credentials;
  // Only null credentials turn to the environment. An explicit "" or {} is not replaced: it fails
  // the check below even when the variable is set, so a blank key from the caller is reported and
  // not silently swapped for another.
  if (key.is_null()) {
    if (auto value = morv_inference::internal::environment_value(compatible->api_key_env)) {
      key = std::move(*value);
    }
  }
  // Runs after the lookup so that it covers both sources: a null left by a missing variable, an
  // empty text read from one, and an empty value given by the caller all end in the same error.
  if (is_empty_credential(key)) {
    throw morv_core::ValueError("If credentials are not provided, the " +
                                std::string(compatible->api_key_env) +
                                " environment variable must be set.");
  }
  // Passes `key` and `routed`, not the original parameters, which lack the environment's key and
  // the base URL.
  return utils::build_invoker(model_id, key, routed, provider_to_invoker_map);
}

std::shared_ptr<BaseLMInvoker> build_lm_invoker(const schema::ModelId& model_id,
                                                const utils::Credentials& credentials,
                                                const morv_core::Kwargs& config) {
  return build_lm_invoker(model_id, credentials, config, PROVIDER_TO_LM_INVOKER_MAP.get());
}

std::shared_ptr<BaseLMInvoker> build_lm_invoker(std::string_view model_id,
                                                const utils::Credentials& credentials,
                                                const morv_core::Kwargs& config) {
  // The text is parsed before anything else, so an id that `from_string` rejects is reported ahead
  // of a missing credential.
  return build_lm_invoker(schema::ModelId::from_string(model_id), credentials, config,
                          PROVIDER_TO_LM_INVOKER_MAP.get());
}

}  // namespace morv_inference::lm_invoker
