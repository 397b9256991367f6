// Errors of the Cohere client: two context-length patterns and the class
// paths of twelve Cohere errors; a status the error carries plays no part.
// Class paths recognised: "cohere.errors.<module>.<Name>" for the twelve keys
// of `COHERE_EXCEPTION_MAPPING`.
#pragma once

#include "morv_core/static_table.hpp"
#include "morv_inference/exceptions/extractor_strategy/extractor_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

extern const morv_core::StaticTable<ErrorTable> COHERE_EXCEPTION_MAPPING;

extern const morv_core::StaticTable<ErrorTable> COHERE_MESSAGE_PATTERN_MAPPING;

class CohereExtractionStrategy : public BaseExtractionStrategy {
 public:
  static constexpr std::string_view kClassName = "CohereExtractionStrategy";
  std::string_view class_name() const override { return kClassName; }

  const ErrorTable& exception_mapping() const override;
  const ErrorTable& message_pattern_mapping() const override;
};

}  // namespace morv_inference::exceptions::extractor_strategy
