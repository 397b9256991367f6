// Errors of the Google Gen AI client (classes of `google.genai.errors`).
//
// The HTTP status is the error's `code`; a bare 504 is a timeout. Class paths
// recognised: "google.genai.errors.<Name>" for Aborted, AlreadyExists,
// BadGateway, DataLoss, DeadlineExceeded, FailedPrecondition, Forbidden,
// GatewayTimeout, InternalServerError, InvalidArgument, NotFound, OutOfRange,
// PermissionDenied, ResourceExhausted, TooManyRequests, Unauthenticated.
// Attributes read: `code`.
#pragma once

#include "morv_inference/exceptions/extractor_strategy/extractor_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

inline const StatusTable GOOGLE_STATUS_CODE_MAPPING =
    HTTP_STATUS_TO_EXCEPTION_MAP.merged({{504, error_factory<APITimeoutError>()}});

inline const ErrorTable GOOGLE_EXCEPTION_MAPPING = {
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

inline const ErrorTable GOOGLE_MESSAGE_PATTERN_MAPPING = {
    {R"(.*(payload size exceeds the limit|exceeds the limit:\s*\d+\s*bytes).*)",
     error_factory<ContextOverflowError>()},
    {R"(.*input\s+token\s.*\(\d+\).*exceeds.*maximum.*tokens.*)",
     error_factory<ContextOverflowError>()},
    {R"((?i).*exceeded your current quota.*plan and billing details.*)",
     error_factory<ProviderBillingError>()},
};

class GoogleExtractionStrategy : public BaseExtractionStrategy {
 public:
  static constexpr std::string_view kClassName = "GoogleExtractionStrategy";
  std::string_view class_name() const override { return kClassName; }

  const ErrorTable& exception_mapping() const override;
  const ErrorTable& message_pattern_mapping() const override;
  const StatusTable& status_code_mapping() const override;

 protected:
  // `code`, unchanged.
  morv_core::Json extract_status_code(const RawError& error) const override;
};

}  // namespace morv_inference::exceptions::extractor_strategy
