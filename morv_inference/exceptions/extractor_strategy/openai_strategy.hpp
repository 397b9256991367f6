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

#include "morv_inference/exceptions/extractor_strategy/extractor_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

inline const ErrorTable OPENAI_EXCEPTION_MAPPING = {
    {"openai.AuthenticationError", error_factory<ProviderAuthError>()},
    {"openai.BadRequestError", error_factory<ProviderInvalidArgsError>()},
    {"openai.ConflictError", error_factory<ProviderOverloadedError>()},
    {"openai.ContentFilterFinishReasonError", error_factory<ProviderInvalidArgsError>()},
    {"openai.InternalServerError", error_factory<ProviderInternalError>()},
    {"openai.NotFoundError", error_factory<ModelNotFoundError>()},
    {"openai.PermissionDeniedError", error_factory<ProviderAuthError>()},
    {"openai.RateLimitError", error_factory<ProviderRateLimitError>()},
    {"openai.UnprocessableEntityError", error_factory<ProviderInvalidArgsError>()},
    {"openai.APITimeoutError", error_factory<APITimeoutError>()},
    {"openai.APIConnectionError", error_factory<APIConnectionError>()},
};

inline const ErrorTable OPENAI_RESPONSE_DETAIL_MAPPING = {
    {"context_length_exceeded", error_factory<ContextOverflowError>()},
    {"insufficient_quota", error_factory<ProviderBillingError>()},
    {"model_not_found", error_factory<ModelNotFoundError>()},
    {"no_organization", variant_factory(&ProviderAuthError::no_organization<>)},
    {"rate_limit_exceeded", error_factory<ProviderRateLimitError>()},
};

// Tried in order; the billing rows come before every rate-limit row.
inline const ErrorTable OPENAI_MESSAGE_PATTERN_MAPPING = {
    {R"((?i).*(invalid|incorrect|missing|expired|revoked).*api[\s_-]*key.*)",
     error_factory<ProviderAuthError>()},
    {R"((?i).*(unauthorized|unauthenticated|could\s*not\s*authenticate|authentication\s*(fail(ed|ure)?|required)).*)",
     error_factory<ProviderAuthError>()},
    {R"((?i).*access\s*token.*(missing|invalid|expired|incorrect\s*audience).*)",
     error_factory<ProviderAuthError>()},
    {R"((?i).*maximum\s+context\s+length\s+is\s+\d+\s+tokens.*)",
     error_factory<ContextOverflowError>()},
    {R"((?i).*maximum\s+context\s+length.*requested.*tokens.*)",
     error_factory<ContextOverflowError>()},
    {R"((?i).*billing hard limit has been reached.*)", error_factory<ProviderBillingError>()},
    {R"((?i).*exceeded your current quota.*plan and billing details.*)",
     error_factory<ProviderBillingError>()},
    {R"((?i).*\benforced spend limit\b.*)", error_factory<ProviderBillingError>()},
    {R"((?i).*\bspend (?:limit|cap)\b.*\b(?:reached|exceeded)\b.*)",
     error_factory<ProviderBillingError>()},
    {R"((?i).*\binsufficient balance\b.*)", error_factory<ProviderBillingError>()},
    {R"((?i).*\binsufficient credits\b.*)", error_factory<ProviderBillingError>()},
    {R"((?i)(?=.*rate\s*limit)(?=.*\b(reached|exceeded|limited)\b).*)",
     error_factory<ProviderRateLimitError>()},
    {R"((?i).*rate\s*limit.*not\s*set.*)", error_factory<ProviderInvalidArgsError>()},
    {R"((?i).*exceeded.*(current )?quota.*)", error_factory<ProviderRateLimitError>()},
    {R"((?i)(?=.*\b(?:usage|account)\b)(?=.*\blimit\b)(?=.*\b(?:rate|quota|tier|billing|organization)\b).*)",
     error_factory<ProviderRateLimitError>()},
    {R"((?i).*\brate[\s_-]*limit(ed|ing)?\b.*)", error_factory<ProviderRateLimitError>()},
    {R"((?i).*token.*(per\s*min(ute)?|tpm)\b.*)", error_factory<ProviderRateLimitError>()},
    {R"((?i).*\b(context(?:\s+window)?|input|request|prompt)\b.*\b(exceed(?:s|ed)?|too\s*(?:long|large)|overflow|limit(?:ed)?|reached.*limit)\b.*)",
     error_factory<ContextOverflowError>()},
    {R"((?i)(?!.*\b(per\s*minute|tokens\s*per\s*min|tpm)\b).*(Requested\s+(?P<requested>\d+)\s+tokens.*?max\s+(?P<max>\d+)\s+tokens).*)",
     error_factory<ContextOverflowError>()},
    {R"((?i).*no\s+healthy\s+upstream.*)", error_factory<ProviderInternalError>()},
};

// Wording of a transient token throttle reported under "insufficient_quota".
inline const std::vector<std::string> OPENAI_TRANSIENT_THROTTLE_PROSE_PATTERNS = {
    R"((?i).*exceeded token rate limit.*)",
    R"((?i).*token.*(per\s*min(ute)?|tpm)\b.*)",
};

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
