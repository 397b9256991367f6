/*
 * Supplies the tables and attribute readers that turn an OpenAI client error into one of the
 * library's own error kinds. Three tables map a class path, a textual error code or message
 * wording to an error factory, and the strategy's overrides expose them. The two extract methods
 * share the error's code between them: one returns it as text, the other as a number. Where the
 * code is withheld as null, another table has to settle the error. The tables are function-local
 * statics, built once and read-only afterwards.
 */
#include "morv_inference/exceptions/extractor_strategy/openai_strategy.hpp"

#include "morv_inference/utils/openai.hpp"

namespace morv_inference::exceptions::extractor_strategy {

// Built on first use, so a table is ready whenever it is read.
namespace {

const ErrorTable& openai_exception_mapping_table() {
  static const ErrorTable table = {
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
  return table;
}

// The keys are texts returned by `extract_response_detail`. Since that method filters first,
// "insufficient_quota" arrives here as billing only when the message has no throttle wording.
const ErrorTable& openai_response_detail_mapping_table() {
  static const ErrorTable table = {
      {"context_length_exceeded", error_factory<ContextOverflowError>()},
      {"insufficient_quota", error_factory<ProviderBillingError>()},
      {"model_not_found", error_factory<ModelNotFoundError>()},
      {"no_organization", variant_factory(&ProviderAuthError::no_organization<>)},
      {"rate_limit_exceeded", error_factory<ProviderRateLimitError>()},
  };
  return table;
}

// Order decides, since several rows can match one message. "You exceeded your current quota,
// please check your plan and billing details" fits a billing row and also the looser
// exceeded-quota row further down, which would make it a rate limit. "Rate limit not set" must
// meet its invalid-arguments row before the general rate-limit one. "Request too large: tokens per
// min" must meet the per-minute row before the broad context row, or it would count as an
// overflow.
const ErrorTable& openai_message_pattern_mapping_table() {
  static const ErrorTable table = {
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
  return table;
}

// Wording listed here also needs a rate-limit row in the message table, because withholding the
// code leaves the message to be classified there. "exceeded token rate limit" lands on the row
// that looks for "rate limit" plus "exceeded"; the per-minute pattern is repeated there unchanged.
const std::vector<std::string>& openai_transient_throttle_prose_patterns_table() {
  static const std::vector<std::string> table = {
      R"((?i).*exceeded token rate limit.*)",
      R"((?i).*token.*(per\s*min(ute)?|tpm)\b.*)",
  };
  return table;
}

}  // namespace

// `constinit` permits constant initialisation only, here from the builder's address, so static
// initialisers in other files can read the table whatever the link order.
constinit const morv_core::StaticTable<ErrorTable> OPENAI_EXCEPTION_MAPPING{
    &openai_exception_mapping_table};
constinit const morv_core::StaticTable<ErrorTable> OPENAI_RESPONSE_DETAIL_MAPPING{
    &openai_response_detail_mapping_table};
constinit const morv_core::StaticTable<ErrorTable> OPENAI_MESSAGE_PATTERN_MAPPING{
    &openai_message_pattern_mapping_table};
constinit const morv_core::StaticTable<std::vector<std::string>>
    OPENAI_TRANSIENT_THROTTLE_PROSE_PATTERNS{&openai_transient_throttle_prose_patterns_table};

using morv_core::Json;

const ErrorTable& OpenAIExtractionStrategy::exception_mapping() const {
  static const ErrorTable table = OPENAI_EXCEPTION_MAPPING;
  return table;
}

const ErrorTable& OpenAIExtractionStrategy::response_detail_mapping() const {
  static const ErrorTable table = OPENAI_RESPONSE_DETAIL_MAPPING;
  return table;
}

const ErrorTable& OpenAIExtractionStrategy::message_pattern_mapping() const {
  static const ErrorTable table = OPENAI_MESSAGE_PATTERN_MAPPING;
  return table;
}

Json OpenAIExtractionStrategy::extract_response_detail(const RawError& error) const {
  // An absent code reads as null, fails the comparison below and ends as null on either remaining
  // path.
  Json code = error.attribute("code");
  if (code == "insufficient_quota" && matches_transient_throttle_prose(error)) {
    return Json();
  }
  // `extract_status_code` uses the same coercion, so a code that counts as a number there is not
  // also looked up as text here.
  if (utils::coerce_openai_status_code(code)) {
    return Json();
  }
  return code;
}

bool OpenAIExtractionStrategy::matches_transient_throttle_prose(const RawError& error) const {
  const std::string message = extract_message(error);
  for (const auto& pattern : OPENAI_TRANSIENT_THROTTLE_PROSE_PATTERNS) {
    if (pattern_matches(pattern, message)) {
      return true;
    }
  }
  return false;
}

Json OpenAIExtractionStrategy::extract_status_code(const RawError& error) const {
  // A `status_code` of 0 is treated like a missing one: 0 with code "429" gives 429, while 503
  // with code "429" gives 503.
  if (auto status = utils::coerce_openai_status_code(error.attribute("status_code"));
      status && *status != 0) {
    return *status;
  }
  auto from_code = utils::coerce_openai_status_code(error.attribute("code"));
  return from_code ? Json(*from_code) : Json();
}

}  // namespace morv_inference::exceptions::extractor_strategy
