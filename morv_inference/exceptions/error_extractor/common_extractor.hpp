// The extractor for providers without rules of their own: only the HTTP
// transport strategy, then the `InvokerRuntimeError` fallback.
#pragma once

#include "morv_inference/exceptions/error_extractor/error_extractor.hpp"

namespace morv_inference::exceptions::error_extractor {

// Common error extractor for cross-provider error handling.
class CommonErrorExtractor : public BaseErrorExtractor {
 public:
  static constexpr std::string_view kClassName = "CommonErrorExtractor";
  static constexpr std::string_view kModule =
      "morv_inference.exceptions.error_extractor.common_extractor";

  CommonErrorExtractor();
  std::string_view class_name() const override { return kClassName; }
};

}  // namespace morv_inference::exceptions::error_extractor
