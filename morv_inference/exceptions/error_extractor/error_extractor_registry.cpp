/*
 * Maps each model provider to the extractor type that turns its raw errors into the library's
 * error family. build_extractor_map writes the whole table as one literal, and the first read of
 * EXTRACTOR_MAP runs it once through a function-local static. get_error_extractor looks one
 * provider up and hands back a type, not an instance, so the caller must call create() on it.
 * get_all_provider_extractors walks the same table and creates an instance for each entry. The
 * table is const after it is built, so lookups share it without changing it.
 */
#include "morv_inference/exceptions/error_extractor/error_extractor_registry.hpp"

#include "morv_inference/exceptions/extractor_strategy/anthropic_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/bedrock_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/cohere_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/google_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/jina_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/langchain_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/litellm_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/openai_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/openrouter_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/twelvelabs_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/voyage_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/xai_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/zududore_strategy.hpp"

namespace morv_inference::exceptions::error_extractor {

// Built on first use, so a table is ready whenever it is read.
namespace {

// A named function rather than a plain global, because its address is what EXTRACTOR_MAP stores.
// Nothing is built until the function is called.
const ExtractorMap& extractor_map_table() {
  // Initialization of a local static runs once even when several threads arrive together; the
  // others wait for it. Later calls only return the reference.
  static const ExtractorMap table = build_extractor_map();
  return table;
}

}  // namespace

// constinit makes the compiler reject any initializer that would need to run at startup. The
// object holds just a function address, so a static in another source file can read the map during
// its own initialization without depending on link order.
constinit const morv_core::StaticTable<ExtractorMap> EXTRACTOR_MAP{&extractor_map_table};

// A provider with one strategy passes it directly, while LangChain and OpenRouter pass a vector
// whose order matters. LangChain puts its own strategy ahead of those of the providers it wraps,
// and OpenRouter puts the ZuduDore strategy ahead of its OpenAI variant. Keep one entry per
// provider: the lookup stops at the first matching key, so a second entry would be ignored there
// yet still instantiated by get_all_provider_extractors.
ExtractorMap build_extractor_map() {
  namespace es = extractor_strategy;
  using schema::ModelProvider;
  // Named once because seven providers use it as their only strategy and the LangChain list has it
  // in second place.
  const auto openai = StrategyType::of<es::OpenAIExtractionStrategy>();
  return {
      {ModelProvider::kAnthropic,
       make_provider_extractor(StrategyType::of<es::AnthropicExtractionStrategy>())},
      {ModelProvider::kAzureOpenAI, make_provider_extractor(openai)},
      {ModelProvider::kBedrock,
       make_provider_extractor(StrategyType::of<es::BedrockExtractionStrategy>())},
      {ModelProvider::kCohere,
       make_provider_extractor(StrategyType::of<es::CohereExtractionStrategy>())},
      {ModelProvider::kDatasaur, make_provider_extractor(openai)},
      {ModelProvider::kDeepSeek, make_provider_extractor(openai)},
      {ModelProvider::kGoogle,
       make_provider_extractor(StrategyType::of<es::GoogleExtractionStrategy>())},
      {ModelProvider::kJina,
       make_provider_extractor(StrategyType::of<es::JinaExtractionStrategy>())},
      {ModelProvider::kLangChain, make_provider_extractor(std::vector<StrategyType>{
                                      StrategyType::of<es::LangChainExtractionStrategy>(),
                                      openai,
                                      StrategyType::of<es::AnthropicExtractionStrategy>(),
                                      StrategyType::of<es::BedrockExtractionStrategy>(),
                                      StrategyType::of<es::CohereExtractionStrategy>(),
                                      StrategyType::of<es::GoogleExtractionStrategy>(),
                                  })},
      {ModelProvider::kLiteLLM,
       make_provider_extractor(StrategyType::of<es::LiteLLMExtractionStrategy>())},
      {ModelProvider::kOpenAI, make_provider_extractor(openai)},
      {ModelProvider::kOpenAIChatCompletions, make_provider_extractor(openai)},
      {ModelProvider::kOpenRouter, make_provider_extractor(std::vector<StrategyType>{
                                       StrategyType::of<es::ZuduDoreExtractionStrategy>(),
                                       StrategyType::of<es::OpenRouterOpenAIExtractionStrategy>(),
                                   })},
      {ModelProvider::kPortkey, make_provider_extractor(openai)},
      {ModelProvider::kSeaLion, make_provider_extractor(openai)},
      {ModelProvider::kTwelveLabs,
       make_provider_extractor(StrategyType::of<es::TwelveLabsExtractionStrategy>())},
      {ModelProvider::kZuduDore,
       make_provider_extractor(StrategyType::of<es::ZuduDoreExtractionStrategy>())},
      {ModelProvider::kVoyage,
       make_provider_extractor(StrategyType::of<es::VoyageExtractionStrategy>())},
      {ModelProvider::kXAI, make_provider_extractor(StrategyType::of<es::XAIExtractionStrategy>())},
  };
}

ExtractorTypePtr get_error_extractor(schema::ModelProvider provider) {
  // A linear scan is enough for 19 entries, and a vector keeps the written order, which
  // get_all_provider_extractors exposes to its callers.
  for (const auto& [key, type] : EXTRACTOR_MAP) {
    if (key == provider) {
      return type;
    }
  }
  // Reached when no key matched. A provider added to the enum but not to the table therefore lands
  // here without any error or log line.
  return ErrorExtractorType::of<CommonErrorExtractor>();
}

// The common extractor is not part of the result, since it is the fallback and has no entry in the
// table.
std::vector<std::unique_ptr<BaseErrorExtractor>> get_all_provider_extractors() {
  std::vector<std::unique_ptr<BaseErrorExtractor>> extractors;
  extractors.reserve(EXTRACTOR_MAP.size());
  for (const auto& [provider, type] : EXTRACTOR_MAP) {
    extractors.push_back(type->create());
  }
  return extractors;
}

}  // namespace morv_inference::exceptions::error_extractor
