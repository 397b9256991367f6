// Errors of the Anthropic client.
//
// The response detail is the error type of the JSON body
// ({"error": {"type": "overloaded_error"}}), read from the body because older
// status errors carry no `type`. Class paths recognised:
// "anthropic.AnthropicError", "anthropic.AuthenticationError",
// "anthropic.BadRequestError", "anthropic.InternalServerError",
// "anthropic.NotFoundError", "anthropic.RateLimitError",
// "anthropic.ServiceUnavailableError", "anthropic.UnprocessableEntityError".
// Attributes read: `body`, `status_code`.
#pragma once

#include "morv_core/static_table.hpp"
#include "morv_inference/exceptions/extractor_strategy/extractor_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

// Row 1 names the client's root error class itself, never its subclasses.
extern const morv_core::StaticTable<ErrorTable> ANTHROPIC_EXCEPTION_MAPPING;

extern const morv_core::StaticTable<ErrorTable> ANTHROPIC_MESSAGE_PATTERN_MAPPING;

extern const morv_core::StaticTable<ErrorTable> ANTHROPIC_RESPONSE_DETAIL_MAPPING;

class AnthropicExtractionStrategy : public BaseExtractionStrategy {
 public:
  static constexpr std::string_view kClassName = "AnthropicExtractionStrategy";
  std::string_view class_name() const override { return kClassName; }

  const ErrorTable& exception_mapping() const override;
  const ErrorTable& message_pattern_mapping() const override;
  const ErrorTable& response_detail_mapping() const override;

 protected:
  // `body.error.type`, unchanged.
  morv_core::Json extract_response_detail(const RawError& error) const override;
  // `status_code`, unchanged.
  morv_core::Json extract_status_code(const RawError& error) const override;
};

}  // namespace morv_inference::exceptions::extractor_strategy
