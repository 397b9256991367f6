// Providers reached through the OpenAI-compatible Chat Completions invoker.
//
// Each row gives the base URL of the provider's OpenAI-compatible endpoint and
// the environment variable that holds its API key:
//
//   if (const CompatibleProvider* row = find_compatible_provider(ModelProvider::kGroq)) {
//     row->base_url;      // "https://api.groq.com/openai/v1"
//     row->api_key_env;   // "GROQ_API_KEY"
//   }
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "morv_inference/schema/model_id.hpp"

namespace morv_inference::lm_invoker {

struct CompatibleProvider {
  std::string_view base_url;
  std::string_view api_key_env;
};

// Alibaba, DeepInfra, Groq, Moonshot AI, Novita AI, Together AI and Z.ai.
extern const std::vector<std::pair<schema::ModelProvider, CompatibleProvider>>&
    OPENAI_CHAT_COMPLETIONS_COMPATIBLE_PROVIDER_CONFIG;

// The row of `provider`, or nullptr for any other provider.
const CompatibleProvider* find_compatible_provider(schema::ModelProvider provider);

}  // namespace morv_inference::lm_invoker
