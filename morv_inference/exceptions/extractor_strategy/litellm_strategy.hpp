// Errors of the LiteLLM client, by class path alone: message and status play
// no part. Class paths recognised: "litellm.<Name>" for the fourteen keys of
// `LITELLM_EXCEPTION_MAPPING`.
#pragma once

#include "morv_core/static_table.hpp"
#include "morv_inference/exceptions/extractor_strategy/extractor_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

extern const morv_core::StaticTable<ErrorTable> LITELLM_EXCEPTION_MAPPING;

class LiteLLMExtractionStrategy : public BaseExtractionStrategy {
 public:
  static constexpr std::string_view kClassName = "LiteLLMExtractionStrategy";
  std::string_view class_name() const override { return kClassName; }

  const ErrorTable& exception_mapping() const override;
};

}  // namespace morv_inference::exceptions::extractor_strategy
