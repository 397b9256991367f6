// Errors of the Cohere client: two context-length patterns and the class
// paths of twelve Cohere errors; a status the error carries plays no part.
// Class paths recognised: "cohere.errors.<module>.<Name>" for the twelve keys
// of `COHERE_EXCEPTION_MAPPING`.
#pragma once

#include "morv_inference/exceptions/extractor_strategy/extractor_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

inline const ErrorTable COHERE_EXCEPTION_MAPPING = {
    {"cohere.errors.bad_request_error.BadRequestError", error_factory<ProviderInvalidArgsError>()},
    {"cohere.errors.client_closed_request_error.ClientClosedRequestError",
     error_factory<ProviderInvalidArgsError>()},
    {"cohere.errors.forbidden_error.ForbiddenError", error_factory<ProviderAuthError>()},
    {"cohere.errors.gateway_timeout_error.GatewayTimeoutError",
     error_factory<ProviderOverloadedError>()},
    {"cohere.errors.internal_server_error.InternalServerError",
     error_factory<ProviderInternalError>()},
    {"cohere.errors.invalid_token_error.InvalidTokenError", error_factory<ProviderAuthError>()},
    {"cohere.errors.not_found_error.NotFoundError", error_factory<ProviderInvalidArgsError>()},
    {"cohere.errors.not_implemented_error.NotImplementedError",
     error_factory<ProviderInvalidArgsError>()},
    {"cohere.errors.service_unavailable_error.ServiceUnavailableError",
     error_factory<ProviderOverloadedError>()},
    {"cohere.errors.too_many_requests_error.TooManyRequestsError",
     error_factory<ProviderRateLimitError>()},
    {"cohere.errors.unauthorized_error.UnauthorizedError", error_factory<ProviderAuthError>()},
    {"cohere.errors.unprocessable_entity_error.UnprocessableEntityError",
     error_factory<ProviderInvalidArgsError>()},
};

inline const ErrorTable COHERE_MESSAGE_PATTERN_MAPPING = {
    {R"(.*(input.*too\s+long|text.*too\s+long).*)", error_factory<ContextOverflowError>()},
    {R"(.*(exceeds?\s+maximum|max\s+tokens?|token\s+limit).*)",
     error_factory<ContextOverflowError>()},
};

class CohereExtractionStrategy : public BaseExtractionStrategy {
 public:
  static constexpr std::string_view kClassName = "CohereExtractionStrategy";
  std::string_view class_name() const override { return kClassName; }

  const ErrorTable& exception_mapping() const override;
  const ErrorTable& message_pattern_mapping() const override;
};

}  // namespace morv_inference::exceptions::extractor_strategy
