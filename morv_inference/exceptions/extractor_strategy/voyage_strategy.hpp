// Errors of the Voyage AI client (classes of `voyageai.error`), by one
// context-length pattern and by class path; a status plays no part. Class
// paths recognised: "voyageai.error.<Name>" for APIConnectionError, APIError,
// AuthenticationError, InvalidRequestError, MalformedRequestError,
// RateLimitError, ServerError, ServiceUnavailableError, Timeout, TryAgain.
#pragma once

#include "morv_core/static_table.hpp"
#include "morv_inference/exceptions/extractor_strategy/extractor_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

extern const morv_core::StaticTable<ErrorTable> VOYAGE_EXCEPTION_MAPPING;

extern const morv_core::StaticTable<ErrorTable> VOYAGE_MESSAGE_PATTERN_MAPPING;

class VoyageExtractionStrategy : public BaseExtractionStrategy {
 public:
  static constexpr std::string_view kClassName = "VoyageExtractionStrategy";
  std::string_view class_name() const override { return kClassName; }

  const ErrorTable& exception_mapping() const override;
  const ErrorTable& message_pattern_mapping() const override;
};

}  // namespace morv_inference::exceptions::extractor_strategy
