/*
 * Supplies the tables and the status hook with which the base class classifies Google Gen AI
 * errors. The message patterns are tried first, then the `code` attribute, then the class path, so
 * wording that names a precise cause outranks a general status. The response detail stage keeps
 * its base hook and yields nothing.
 */
#include "morv_inference/exceptions/extractor_strategy/google_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

// Built on first use, so a table is ready whenever it is read.
namespace {

// `merged` works on a copy, so the shared base table is unchanged. It has no row for 504, which is
// therefore appended as the eleventh.
const StatusTable& google_status_code_mapping_table() {
  static const StatusTable table =
      HTTP_STATUS_TO_EXCEPTION_MAP->merged({{504, error_factory<APITimeoutError>()}});
  return table;
}

// Decides when neither message nor status has: a code of 409 has no status row, so an
// AlreadyExists error resolves here to invalid arguments.
const ErrorTable& google_exception_mapping_table() {
  static const ErrorTable table = {
      {"google.genai.errors.Aborted", error_factory<ProviderInvalidArgsError>()},
      {"google.genai.errors.AlreadyExists", error_factory<ProviderInvalidArgsError>()},
      {"google.genai.errors.BadGateway", error_factory<ProviderInternalError>()},
      {"google.genai.errors.DataLoss", error_factory<ProviderInternalError>()},
      {"google.genai.errors.DeadlineExceeded", error_factory<APITimeoutError>()},
      {"google.genai.errors.FailedPrecondition", error_factory<ProviderInvalidArgsError>()},
      {"google.genai.errors.Forbidden", error_factory<ProviderAuthError>()},
      {"google.genai.errors.GatewayTimeout", error_factory<APITimeoutError>()},
      {"google.genai.errors.InternalServerError", error_factory<ProviderInternalError>()},
      {"google.genai.errors.InvalidArgument", error_factory<ProviderInvalidArgsError>()},
      {"google.genai.errors.NotFound", error_factory<ModelNotFoundError>()},
      {"google.genai.errors.OutOfRange", error_factory<ProviderInvalidArgsError>()},
      {"google.genai.errors.PermissionDenied", error_factory<ProviderAuthError>()},
      {"google.genai.errors.ResourceExhausted", error_factory<ProviderRateLimitError>()},
      {"google.genai.errors.TooManyRequests", error_factory<ProviderRateLimitError>()},
      {"google.genai.errors.Unauthenticated", error_factory<ProviderAuthError>()},
  };
  return table;
}

// Matching is anchored at the start, so the leading `.*` lets a phrase begin later, though still
// on the first line, as the dot stops at line breaks. "The input token count (1200000) exceeds the
// maximum number of tokens" fits the second pattern. A 429 whose text fits the quota pattern
// becomes a billing error, because this stage precedes the status.
const ErrorTable& google_message_pattern_mapping_table() {
  static const ErrorTable table = {
      {R"(.*(payload size exceeds the limit|exceeds the limit:\s*\d+\s*bytes).*)",
       error_factory<ContextOverflowError>()},
      {R"(.*input\s+token\s.*\(\d+\).*exceeds.*maximum.*tokens.*)",
       error_factory<ContextOverflowError>()},
      {R"((?i).*exceeded your current quota.*plan and billing details.*)",
       error_factory<ProviderBillingError>()},
  };
  return table;
}

}  // namespace

constinit const morv_core::StaticTable<StatusTable> GOOGLE_STATUS_CODE_MAPPING{
    &google_status_code_mapping_table};
constinit const morv_core::StaticTable<ErrorTable> GOOGLE_EXCEPTION_MAPPING{
    &google_exception_mapping_table};
constinit const morv_core::StaticTable<ErrorTable> GOOGLE_MESSAGE_PATTERN_MAPPING{
    &google_message_pattern_mapping_table};

const ErrorTable& GoogleExtractionStrategy::exception_mapping() const {
  static const ErrorTable table = GOOGLE_EXCEPTION_MAPPING;
  return table;
}

const ErrorTable& GoogleExtractionStrategy::message_pattern_mapping() const {
  static const ErrorTable table = GOOGLE_MESSAGE_PATTERN_MAPPING;
  return table;
}

const StatusTable& GoogleExtractionStrategy::status_code_mapping() const {
  static const StatusTable table = GOOGLE_STATUS_CODE_MAPPING;
  return table;
}

// A failed read counts as no status, which leaves the class path to decide.
morv_core::Json GoogleExtractionStrategy::extract_status_code(const RawError& error) const {
  try {
    return error.attribute("code");
  } catch (const std::exception&) {
    return morv_core::Json();
  }
}

}  // namespace morv_inference::exceptions::extractor_strategy
