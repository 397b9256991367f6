// Errors that the OpenAI client raises on calls to OpenRouter.
//
// On top of the OpenAI rules: 402 is a credit exhaustion (billing), 408 a
// request timeout, and an in-flight budget limit, reported in the error body
// as `metadata.limit_source`, a transient rate limit. Class paths recognised:
// those of the OpenAI strategy. Attributes read: `body`, `code`, `status_code`.
#pragma once

#include <string_view>

#include "morv_core/static_table.hpp"
#include "morv_inference/exceptions/extractor_strategy/openai_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

inline constexpr std::string_view OPENROUTER_IN_FLIGHT_BUDGET_LIMIT_SOURCE =
    "openrouter_in_flight_budget";

extern const morv_core::StaticTable<StatusTable> OPENROUTER_STATUS_CODE_MAPPING;

extern const morv_core::StaticTable<ErrorTable> OPENROUTER_RESPONSE_DETAIL_MAPPING;

// The limit source of an error body: `error.metadata.limit_source` when the
// body has an "error" object, else `metadata.limit_source`; null unless text.
morv_core::Json extract_openrouter_limit_source(const morv_core::Json& body);

class OpenRouterOpenAIExtractionStrategy : public OpenAIExtractionStrategy {
 public:
  static constexpr std::string_view kClassName = "OpenRouterOpenAIExtractionStrategy";
  std::string_view class_name() const override { return kClassName; }

  const ErrorTable& response_detail_mapping() const override;
  const StatusTable& status_code_mapping() const override;

 protected:
  // A non-empty limit source, else the OpenAI response detail.
  morv_core::Json extract_response_detail(const RawError& error) const override;
};

}  // namespace morv_inference::exceptions::extractor_strategy
