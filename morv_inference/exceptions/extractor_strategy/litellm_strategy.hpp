// Errors of the LiteLLM client, by class path alone: message and status play
// no part. Class paths recognised: "litellm.<Name>" for the fourteen keys of
// `LITELLM_EXCEPTION_MAPPING`.
#pragma once

#include "morv_inference/exceptions/extractor_strategy/extractor_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

inline const ErrorTable LITELLM_EXCEPTION_MAPPING = {
    {"litellm.AuthenticationError", error_factory<ProviderAuthError>()},
    {"litellm.BadRequestError", error_factory<ProviderInvalidArgsError>()},
    {"litellm.BudgetExceededError", error_factory<ProviderRateLimitError>()},
    {"litellm.ContentPolicyViolationError", error_factory<ProviderInvalidArgsError>()},
    {"litellm.ContextWindowExceededError", error_factory<ProviderInvalidArgsError>()},
    {"litellm.InternalServerError", error_factory<ProviderInternalError>()},
    {"litellm.InvalidRequestError", error_factory<ProviderInvalidArgsError>()},
    {"litellm.JSONSchemaValidationError", error_factory<ProviderInvalidArgsError>()},
    {"litellm.LiteLLMUnknownProvider", error_factory<ModelNotFoundError>()},
    {"litellm.NotFoundError", error_factory<ModelNotFoundError>()},
    {"litellm.RateLimitError", error_factory<ProviderRateLimitError>()},
    {"litellm.ServiceUnavailableError", error_factory<ProviderOverloadedError>()},
    {"litellm.UnprocessableEntityError", error_factory<ProviderInvalidArgsError>()},
    {"litellm.UnsupportedParamsError", error_factory<ProviderInvalidArgsError>()},
};

class LiteLLMExtractionStrategy : public BaseExtractionStrategy {
 public:
  static constexpr std::string_view kClassName = "LiteLLMExtractionStrategy";
  std::string_view class_name() const override { return kClassName; }

  const ErrorTable& exception_mapping() const override;
};

}  // namespace morv_inference::exceptions::extractor_strategy
