// Errors of the Voyage AI client (classes of `voyageai.error`), by one
// context-length pattern and by class path; a status plays no part. Class
// paths recognised: "voyageai.error.<Name>" for APIConnectionError, APIError,
// AuthenticationError, InvalidRequestError, MalformedRequestError,
// RateLimitError, ServerError, ServiceUnavailableError, Timeout, TryAgain.
#pragma once

#include "morv_inference/exceptions/extractor_strategy/extractor_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

inline const ErrorTable VOYAGE_EXCEPTION_MAPPING = {
    {"voyageai.error.APIConnectionError", error_factory<APIConnectionError>()},
    {"voyageai.error.APIError", error_factory<ProviderInternalError>()},
    {"voyageai.error.AuthenticationError", error_factory<ProviderAuthError>()},
    {"voyageai.error.InvalidRequestError", error_factory<ProviderInvalidArgsError>()},
    {"voyageai.error.MalformedRequestError", error_factory<ProviderInvalidArgsError>()},
    {"voyageai.error.RateLimitError", error_factory<ProviderRateLimitError>()},
    {"voyageai.error.ServerError", error_factory<ProviderInternalError>()},
    {"voyageai.error.ServiceUnavailableError", error_factory<ProviderOverloadedError>()},
    {"voyageai.error.Timeout", error_factory<APITimeoutError>()},
    {"voyageai.error.TryAgain", error_factory<ProviderRateLimitError>()},
};

inline const ErrorTable VOYAGE_MESSAGE_PATTERN_MAPPING = {
    {R"(.*(too\s+long|exceeds?\s+.*token|maximum.*token).*)",
     error_factory<ContextOverflowError>()},
};

class VoyageExtractionStrategy : public BaseExtractionStrategy {
 public:
  static constexpr std::string_view kClassName = "VoyageExtractionStrategy";
  std::string_view class_name() const override { return kClassName; }

  const ErrorTable& exception_mapping() const override;
  const ErrorTable& message_pattern_mapping() const override;
};

}  // namespace morv_inference::exceptions::extractor_strategy
