// Errors of the Google Gen AI client (classes of `google.genai.errors`).
//
// The HTTP status is the error's `code`; a bare 504 is a timeout. Class paths
// recognised: "google.genai.errors.<Name>" for Aborted, AlreadyExists,
// BadGateway, DataLoss, DeadlineExceeded, FailedPrecondition, Forbidden,
// GatewayTimeout, InternalServerError, InvalidArgument, NotFound, OutOfRange,
// PermissionDenied, ResourceExhausted, TooManyRequests, Unauthenticated.
// Attributes read: `code`.
#pragma once

#include "morv_core/static_table.hpp"
#include "morv_inference/exceptions/extractor_strategy/extractor_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

extern const morv_core::StaticTable<StatusTable> GOOGLE_STATUS_CODE_MAPPING;

extern const morv_core::StaticTable<ErrorTable> GOOGLE_EXCEPTION_MAPPING;

extern const morv_core::StaticTable<ErrorTable> GOOGLE_MESSAGE_PATTERN_MAPPING;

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
