// Errors of the ZuduDore SDK, used by the decision-model invokers that call
// ZuduDore directly or through OpenRouter.
//
// The status comes from the SDK error's integer `status`: 402 is billing and
// 408 a timeout, as on OpenRouter; OpenRouter's in-flight budget limit in the
// `body` is a rate limit. No message patterns. Class paths recognised:
// "zududore_sdk._core.errors.ZuduDoreAPIConnectionError",
// "zududore_sdk._core.errors.ZuduDoreAPITimeoutError",
// "zududore_sdk._core.errors.ZuduDoreInternalServerError",
// "zududore_sdk._core.errors.ZuduDoreAPIResponseValidationError".
// Attributes read: `status`, `body`.
#pragma once

#include "morv_core/static_table.hpp"
#include "morv_inference/exceptions/extractor_strategy/openrouter_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

extern const morv_core::StaticTable<StatusTable> ZUDUDORE_STATUS_CODE_MAPPING;

extern const morv_core::StaticTable<ErrorTable> ZUDUDORE_EXCEPTION_MAPPING;

class ZuduDoreExtractionStrategy : public BaseExtractionStrategy {
 public:
  static constexpr std::string_view kClassName = "ZuduDoreExtractionStrategy";
  std::string_view class_name() const override { return kClassName; }

  const ErrorTable& response_detail_mapping() const override;
  const StatusTable& status_code_mapping() const override;
  const ErrorTable& exception_mapping() const override;

 protected:
  // The body's limit source, with no fallback to an error code.
  morv_core::Json extract_response_detail(const RawError& error) const override;
  // `status` when it is an integer; text is not converted.
  morv_core::Json extract_status_code(const RawError& error) const override;
};

}  // namespace morv_inference::exceptions::extractor_strategy
