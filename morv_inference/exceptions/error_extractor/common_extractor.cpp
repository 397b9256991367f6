/*
 * Hands the base extractor a list with a single strategy, which leaves the asking and the fallback
 * to the base class.
 */
#include "morv_inference/exceptions/error_extractor/common_extractor.hpp"

#include "morv_inference/exceptions/extractor_strategy/common_strategy.hpp"

namespace morv_inference::exceptions::error_extractor {
namespace {

// Filled with `push_back` because an initializer list would copy its elements, and a `unique_ptr`
// cannot be copied.
StrategyList common_strategies() {
  StrategyList strategies;
  strategies.push_back(std::make_unique<extractor_strategy::CommonExtractionStrategy>());
  return strategies;
}

}  // namespace

CommonErrorExtractor::CommonErrorExtractor() : BaseErrorExtractor(common_strategies()) {}

}  // namespace morv_inference::exceptions::error_extractor
