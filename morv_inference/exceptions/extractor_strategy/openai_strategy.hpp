// Errors of the OpenAI client and of every provider reached through it on an
// OpenAI-compatible endpoint.
//
// Besides the tables, three rules set it apart:
//   - a numeric error code (429, or "429" as text) is a status, not a response
//     detail, and goes to the status stage;
//   - "insufficient_quota" is a billing error unless the message reads like a
//     transient token throttle (Azure reports allocation throttles with that
//     code); then the code is withheld and the patterns classify it;
//   - the status comes from `status_code`, else from a numeric `code`.
//
// Class paths recognised: "openai.AuthenticationError",
// "openai.BadRequestError", "openai.ConflictError",
// "openai.ContentFilterFinishReasonError", "openai.InternalServerError",
// "openai.NotFoundError", "openai.PermissionDeniedError",
// "openai.RateLimitError", "openai.UnprocessableEntityError",
// "openai.APITimeoutError", "openai.APIConnectionError". Attributes read:
// `code`, `status_code`.
#pragma once

#include <string>
#include <vector>

#include "morv_core/static_table.hpp"
#include "morv_inference/exceptions/extractor_strategy/extractor_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

extern const morv_core::StaticTable<ErrorTable> OPENAI_EXCEPTION_MAPPING;

extern const morv_core::StaticTable<ErrorTable> OPENAI_RESPONSE_DETAIL_MAPPING;

// Tried in order; the billing rows come before every rate-limit row.
extern const morv_core::StaticTable<ErrorTable> OPENAI_MESSAGE_PATTERN_MAPPING;

// Wording of a transient token throttle reported under "insufficient_quota".
extern const morv_core::StaticTable<std::vector<std::string>>
    OPENAI_TRANSIENT_THROTTLE_PROSE_PATTERNS;

class OpenAIExtractionStrategy : public BaseExtractionStrategy {
 public:
  static constexpr std::string_view kClassName = "OpenAIExtractionStrategy";
  std::string_view class_name() const override { return kClassName; }

  const ErrorTable& exception_mapping() const override;
  const ErrorTable& response_detail_mapping() const override;
  const ErrorTable& message_pattern_mapping() const override;

 protected:
  // The textual error code; null for a numeric code and for
  // "insufficient_quota" with throttle wording.
  morv_core::Json extract_response_detail(const RawError& error) const override;
  bool matches_transient_throttle_prose(const RawError& error) const;
  // `status_code`, else a numeric `code`, as an integer.
  morv_core::Json extract_status_code(const RawError& error) const override;
};

}  // namespace morv_inference::exceptions::extractor_strategy
