// Errors of the TwelveLabs client: too-long input by message (for any error
// that reaches it), everything else by class path. Class paths recognised:
// "twelvelabs.<Name>" for the eleven keys of `TWELVELABS_EXCEPTION_MAPPING`.
#pragma once

#include "morv_inference/exceptions/extractor_strategy/extractor_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

inline const ErrorTable TWELVELABS_EXCEPTION_MAPPING = {
    {"twelvelabs.APIConnectionError", error_factory<APIConnectionError>()},
    {"twelvelabs.APIError", error_factory<ProviderInternalError>()},
    {"twelvelabs.APITimeoutError", error_factory<APITimeoutError>()},
    {"twelvelabs.AuthenticationError", error_factory<ProviderAuthError>()},
    {"twelvelabs.BadRequestError", error_factory<ProviderInvalidArgsError>()},
    {"twelvelabs.ConflictError", error_factory<ProviderInvalidArgsError>()},
    {"twelvelabs.InternalServerError", error_factory<ProviderInternalError>()},
    {"twelvelabs.NotFoundError", error_factory<ModelNotFoundError>()},
    {"twelvelabs.PermissionDeniedError", error_factory<ProviderAuthError>()},
    {"twelvelabs.RateLimitError", error_factory<ProviderRateLimitError>()},
    {"twelvelabs.UnprocessableEntityError", error_factory<ProviderInvalidArgsError>()},
};

inline const ErrorTable TWELVELABS_MESSAGE_PATTERN_MAPPING = {
    {R"(.*(too\s+long|exceeds?\s+.*length|maximum.*tokens?).*)",
     error_factory<ContextOverflowError>()},
    {R"(.*(text|input).*(token\s+length).*(less\s+than).*)", error_factory<ContextOverflowError>()},
};

class TwelveLabsExtractionStrategy : public BaseExtractionStrategy {
 public:
  static constexpr std::string_view kClassName = "TwelveLabsExtractionStrategy";
  std::string_view class_name() const override { return kClassName; }

  const ErrorTable& exception_mapping() const override;
  const ErrorTable& message_pattern_mapping() const override;
};

}  // namespace morv_inference::exceptions::extractor_strategy
