// LangChain's own errors, by the LangChain error code in their `error_code`
// attribute alone; every other error is left to the wrapped providers'
// strategies that follow it. Attributes read: `error_code`.
#pragma once

#include "morv_core/static_table.hpp"
#include "morv_inference/exceptions/extractor_strategy/extractor_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

extern const morv_core::StaticTable<ErrorTable> LANGCHAIN_RESPONSE_DETAIL_MAPPING;

class LangChainExtractionStrategy : public BaseExtractionStrategy {
 public:
  static constexpr std::string_view kClassName = "LangChainExtractionStrategy";
  std::string_view class_name() const override { return kClassName; }

  const ErrorTable& response_detail_mapping() const override;

 protected:
  // `error_code`, unchanged.
  morv_core::Json extract_response_detail(const RawError& error) const override;
};

}  // namespace morv_inference::exceptions::extractor_strategy
