/*
 * Holds the table of compatible providers and searches it from front to back by provider;
 * telemetry naming in the chat invoker scans the same table the other way, from URL to provider.
 */
#include "morv_inference/lm_invoker/openai_chat_completions_compatible.hpp"

namespace morv_inference::lm_invoker {

using schema::ModelProvider;

// The vector is allocated once and not deleted, so no destructor runs at exit and references to
// its rows stay valid until the process ends.
const std::vector<std::pair<ModelProvider, CompatibleProvider>>&
    OPENAI_CHAT_COMPLETIONS_COMPATIBLE_PROVIDER_CONFIG =
        *new std::vector<std::pair<ModelProvider, CompatibleProvider>>{
            {ModelProvider::kAlibaba,
             {"https://dashscope-intl.aliyuncs.com/compatible-mode/v1", "ALIBABA_API_KEY"}},
            {ModelProvider::kDeepInfra, {"https://api.deepinfra.com/v1", "DEEPINFRA_API_KEY"}},
            {ModelProvider::kGroq, {"https://api.groq.com/openai/v1", "GROQ_API_KEY"}},
            {ModelProvider::kMoonshotAI, {"https://api.moonshot.ai/v1", "MOONSHOT_API_KEY"}},
            {ModelProvider::kNovitaAI, {"https://api.novita.ai/openai/v1", "NOVITA_API_KEY"}},
            {ModelProvider::kTogetherAI, {"https://api.together.xyz/v1", "TOGETHER_API_KEY"}},
            {ModelProvider::kZAI, {"https://api.z.ai/api/paas/v4", "ZAI_API_KEY"}},
        };

// The pointer leads into the shared table: the caller does not own it and need not copy the row.
const CompatibleProvider* find_compatible_provider(ModelProvider provider) {
  for (const auto& [key, row] : OPENAI_CHAT_COMPLETIONS_COMPATIBLE_PROVIDER_CONFIG) {
    if (key == provider) {
      return &row;
    }
  }
  return nullptr;
}

}  // namespace morv_inference::lm_invoker
