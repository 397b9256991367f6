// Model providers and model ids.
//
// A model id names a model as "<provider>/<rest>". The provider part ends at
// the first "/"; how the rest reads depends on the provider's family:
//
//  openai/gpt-5-nano                                 name only
//  openai/https://host:8000/v1:my-model              optional base URL, ":", name
//  azure-openai/https://x.openai.azure.com/openai/v1:dep   base URL required
//  langchain/langchain_openai.ChatOpenAI:gpt-4o-mini class path required
//  datasaur/https://deploy.example/api/123           path only, no name
//  bedrock/us.anthropic.claude-sonnet-4-20250514-v1:0  name taken whole
//
// `ModelId::to_string()` writes the id back; `to_log_string()` gives provider
// and name only, so base URLs, deployment URLs and class paths stay out of
// logs. `ModelProvider` is a string enumeration (see morv_core/string_enum.hpp)
// whose member names follow the provider's own spelling (`kOpenAI`,
// `kAzureOpenAI`, `kOpenAIChatCompletions`, `kSeaLion`, ...).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/static_table.hpp"
#include "morv_core/string_enum.hpp"

namespace morv_inference::schema {

enum class ModelProvider {
  kAlibaba,
  kAnthropic,
  kAzureOpenAI,
  kBedrock,
  kCohere,
  kDatasaur,
  kDeepInfra,
  kDeepSeek,
  kGoogle,
  kGroq,
  kHuggingFace,
  kJina,
  kLangChain,
  kLiteLLM,
  kMoonshotAI,
  kNovitaAI,
  kOpenAI,
  kPortkey,
  kOpenAIChatCompletions,
  kOpenRouter,
  kSeaLion,
  kSnowflake,
  kTogetherAI,
  kTwelveLabs,
  kZuduDore,
  kVLLM,
  kVoyage,
  kXAI,
  kZAI,
};

}  // namespace morv_inference::schema

template <>
struct morv_core::EnumTraits<morv_inference::schema::ModelProvider> {
  using P = morv_inference::schema::ModelProvider;
  static constexpr std::string_view name = "ModelProvider";
  static constexpr EnumEntry<P> entries[] = {
      {P::kAlibaba, "ALIBABA", "alibaba"},
      {P::kAnthropic, "ANTHROPIC", "anthropic"},
      {P::kAzureOpenAI, "AZURE_OPENAI", "azure-openai"},
      {P::kBedrock, "BEDROCK", "bedrock"},
      {P::kCohere, "COHERE", "cohere"},
      {P::kDatasaur, "DATASAUR", "datasaur"},
      {P::kDeepInfra, "DEEPINFRA", "deepinfra"},
      {P::kDeepSeek, "DEEPSEEK", "deepseek"},
      {P::kGoogle, "GOOGLE", "google"},
      {P::kGroq, "GROQ", "groq"},
      {P::kHuggingFace, "HUGGINGFACE", "huggingface"},
      {P::kJina, "JINA", "jina"},
      {P::kLangChain, "LANGCHAIN", "langchain"},
      {P::kLiteLLM, "LITELLM", "litellm"},
      {P::kMoonshotAI, "MOONSHOTAI", "moonshotai"},
      {P::kNovitaAI, "NOVITAAI", "novitaai"},
      {P::kOpenAI, "OPENAI", "openai"},
      {P::kPortkey, "PORTKEY", "portkey"},
      {P::kOpenAIChatCompletions, "OPENAI_CHAT_COMPLETIONS", "openai-chat-completions"},
      {P::kOpenRouter, "OPENROUTER", "openrouter"},
      {P::kSeaLion, "SEA_LION", "sea-lion"},
      {P::kSnowflake, "SNOWFLAKE", "snowflake"},
      {P::kTogetherAI, "TOGETHERAI", "togetherai"},
      {P::kTwelveLabs, "TWELVELABS", "twelvelabs"},
      {P::kZuduDore, "ZUDUDORE", "zududore"},
      {P::kVLLM, "VLLM", "vllm"},
      {P::kVoyage, "VOYAGE", "voyage"},
      {P::kXAI, "XAI", "xai"},
      {P::kZAI, "ZAI", "zai"},
  };
};

namespace morv_inference::schema {

inline constexpr std::string_view PROVIDER_SEPARATOR = "/";
inline constexpr std::string_view PATH_SEPARATOR = ":";
inline constexpr std::string_view URL_NAME_REGEX_PATTERN =
    R"(^(https?://[^:\s/]+(?::\d+)?(?:/[^:\s/]*)*/?):(.+)$)";

// Providers whose model id may carry a base URL before the name, but need not.
extern const morv_core::StaticTable<std::set<ModelProvider>> PROVIDERS_OPTIONAL_PATH;

// Providers whose model id is parsed for a path: those that require one, and
// every optional-path provider.
extern const morv_core::StaticTable<std::set<ModelProvider>> PROVIDERS_SUPPORT_PATH;

// Allowed model names per provider, keyed by provider value in the caller's
// order; providers that are not keys are not restricted.
using ModelNameValidationMap = std::vector<std::pair<std::string, std::set<std::string>>>;

struct ModelId {
  ModelProvider provider;
  // The model name as the provider knows it (Azure OpenAI: the deployment).
  std::optional<std::string> name = std::nullopt;
  // A base URL, a deployment URL or a class path, by provider family.
  std::optional<std::string> path = std::nullopt;

  // Parses "<provider>/<rest>". Throws ValueError on a missing "/", an unknown
  // provider (or unknown provider key of `validation_map`, checked first), a
  // missing required path, or a name the map does not allow.
  static ModelId from_string(std::string_view model_id,
                             const ModelNameValidationMap& validation_map = {});

  std::string to_string() const;
  std::string to_log_string() const;

  // {"provider": value, "name": ..., "path": ...}, null for absent parts.
  morv_core::Json to_json() const;
  // ValueError for an unknown provider value, TypeError-free: name and path
  // must be strings or null.
  static ModelId from_json(const morv_core::Json& data);

  friend bool operator==(const ModelId&, const ModelId&) = default;

 protected:
  // Splits what follows "<provider>/" into (path, name). With `validate_url`
  // the path must be an http(s) URL; with `optional_path` a text that has no
  // path is taken whole as the name.
  static std::pair<std::optional<std::string>, std::string> parse_path(std::string_view model_name,
                                                                       bool optional_path,
                                                                       bool validate_url);
};

}  // namespace morv_inference::schema
