/*
 * Builds the fixed strategy list for errors that come through LangChain and passes it to the base
 * extractor, which does the resolving.
 */
#include "morv_inference/exceptions/error_extractor/langchain_extractor.hpp"

#include "morv_inference/exceptions/extractor_strategy/anthropic_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/bedrock_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/cohere_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/common_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/google_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/langchain_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/openai_strategy.hpp"

namespace morv_inference::exceptions::error_extractor {
namespace {

StrategyList langchain_strategies() {
  namespace es = extractor_strategy;
  // The push order is the order of precedence, so moving a line can change how an error is
  // classified.
  StrategyList strategies;
  strategies.push_back(std::make_unique<es::LangChainExtractionStrategy>());
  strategies.push_back(std::make_unique<es::OpenAIExtractionStrategy>());
  strategies.push_back(std::make_unique<es::AnthropicExtractionStrategy>());
  strategies.push_back(std::make_unique<es::BedrockExtractionStrategy>());
  strategies.push_back(std::make_unique<es::CohereExtractionStrategy>());
  strategies.push_back(std::make_unique<es::GoogleExtractionStrategy>());
  // Kept last so that the strategies with provider rules come before the general one.
  strategies.push_back(std::make_unique<es::CommonExtractionStrategy>());
  return strategies;
}

}  // namespace

// The list is built anew for every extractor, so two instances share no strategy objects.
LangChainErrorExtractor::LangChainErrorExtractor() : BaseErrorExtractor(langchain_strategies()) {}

}  // namespace morv_inference::exceptions::error_extractor
