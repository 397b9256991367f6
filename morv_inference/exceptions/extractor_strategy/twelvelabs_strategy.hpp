// Errors of the TwelveLabs client: too-long input by message (for any error
// that reaches it), everything else by class path. Class paths recognised:
// "twelvelabs.<Name>" for the eleven keys of `TWELVELABS_EXCEPTION_MAPPING`.
#pragma once

#include "morv_core/static_table.hpp"
#include "morv_inference/exceptions/extractor_strategy/extractor_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

extern const morv_core::StaticTable<ErrorTable> TWELVELABS_EXCEPTION_MAPPING;

extern const morv_core::StaticTable<ErrorTable> TWELVELABS_MESSAGE_PATTERN_MAPPING;

class TwelveLabsExtractionStrategy : public BaseExtractionStrategy {
 public:
  static constexpr std::string_view kClassName = "TwelveLabsExtractionStrategy";
  std::string_view class_name() const override { return kClassName; }

  const ErrorTable& exception_mapping() const override;
  const ErrorTable& message_pattern_mapping() const override;
};

}  // namespace morv_inference::exceptions::extractor_strategy
