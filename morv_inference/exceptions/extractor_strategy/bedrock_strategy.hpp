// Errors raised on the way to AWS Bedrock by the AWS clients (botocore).
//
// The status comes from a service error's response metadata
// (`response.ResponseMetadata.HTTPStatusCode`) and is looked up in a status
// table of its own, which replaces the base table: 404 is an invalid request
// and 503 an internal error here, and 402, 422 and 529 have no row. Class
// paths recognised: the 67 "botocore.exceptions.<Name>" keys of
// `BEDROCK_EXCEPTION_MAPPING`. Attributes read: `response`.
#pragma once

#include "morv_inference/exceptions/extractor_strategy/extractor_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

inline const ErrorTable BEDROCK_EXCEPTION_MAPPING = {
    {"botocore.exceptions.AliasConflictParameterError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.ApiVersionNotFoundError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.BaseEndpointResolverError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.CapacityNotAvailableError", error_factory<ProviderRateLimitError>()},
    {"botocore.exceptions.ConfigNotFound", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.ConfigParseError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.ConnectionClosedError", error_factory<ProviderInternalError>()},
    {"botocore.exceptions.ConnectionError", error_factory<ProviderInternalError>()},
    {"botocore.exceptions.ConnectTimeoutError", error_factory<APITimeoutError>()},
    {"botocore.exceptions.CredentialRetrievalError", error_factory<ProviderAuthError>()},
    {"botocore.exceptions.DataNotFoundError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.EndpointConnectionError", error_factory<ProviderInternalError>()},
    {"botocore.exceptions.EndpointProviderError", error_factory<ProviderInternalError>()},
    {"botocore.exceptions.EndpointResolutionError", error_factory<ProviderInternalError>()},
    {"botocore.exceptions.EndpointVariantError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.InvalidChecksumConfigError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.InvalidConfigError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.InvalidDefaultsMode", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.InvalidDNSNameError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.InvalidEndpointConfigurationError",
     error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.InvalidEndpointDiscoveryConfigurationError",
     error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.InvalidHostLabelError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.InvalidIMDSEndpointError", error_factory<ProviderInternalError>()},
    {"botocore.exceptions.InvalidIMDSEndpointModeError", error_factory<ProviderInternalError>()},
    {"botocore.exceptions.InvalidMaxRetryAttemptsError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.InvalidProxiesConfigError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.InvalidRegionError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.InvalidRetryConfigurationError",
     error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.InvalidRetryModeError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.InvalidS3AddressingStyleError",
     error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.InvalidS3UsEast1RegionalEndpointConfigError",
     error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.InvalidSTSRegionalEndpointsConfigError",
     error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.MetadataRetrievalError", error_factory<ProviderInternalError>()},
    {"botocore.exceptions.MissingParametersError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.MissingServiceIdError", error_factory<ProviderInternalError>()},
    {"botocore.exceptions.NoAuthTokenError", error_factory<ProviderAuthError>()},
    {"botocore.exceptions.NoCredentialsError", error_factory<ProviderAuthError>()},
    {"botocore.exceptions.NoRegionError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.ParamValidationError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.PartialCredentialsError", error_factory<ProviderAuthError>()},
    {"botocore.exceptions.ProfileNotFound", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.ProxyConnectionError", error_factory<ProviderInternalError>()},
    {"botocore.exceptions.RangeError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.ReadTimeoutError", error_factory<APITimeoutError>()},
    {"botocore.exceptions.ResponseStreamingError", error_factory<ProviderInternalError>()},
    {"botocore.exceptions.SSLError", error_factory<ProviderInternalError>()},
    {"botocore.exceptions.SSOError", error_factory<ProviderAuthError>()},
    {"botocore.exceptions.SSOTokenLoadError", error_factory<ProviderAuthError>()},
    {"botocore.exceptions.StubAssertionError", error_factory<ProviderInternalError>()},
    {"botocore.exceptions.StubResponseError", error_factory<ProviderInternalError>()},
    {"botocore.exceptions.TokenRetrievalError", error_factory<ProviderAuthError>()},
    {"botocore.exceptions.UndefinedModelAttributeError", error_factory<ProviderInternalError>()},
    {"botocore.exceptions.UnauthorizedSSOTokenError", error_factory<ProviderAuthError>()},
    {"botocore.exceptions.UnknownCredentialError", error_factory<ProviderAuthError>()},
    {"botocore.exceptions.UnknownEndpointError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.UnknownEndpointResolutionBuiltInName",
     error_factory<ProviderInternalError>()},
    {"botocore.exceptions.UnknownFIPSEndpointError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.UnknownKeyError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.UnknownParameterError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.UnknownRegionError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.UnknownServiceError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.UnknownServiceStyle", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.UnStubbedResponseError", error_factory<ProviderInternalError>()},
    {"botocore.exceptions.UnsupportedServiceProtocolsError",
     error_factory<ProviderInternalError>()},
    {"botocore.exceptions.ValidationError", error_factory<ProviderInvalidArgsError>()},
    {"botocore.exceptions.WaiterConfigError", error_factory<ProviderInternalError>()},
    {"botocore.exceptions.WaiterError", error_factory<ProviderInternalError>()},
};

inline const ErrorTable BEDROCK_MESSAGE_PATTERN_MAPPING = {
    {R"(.*(expected\s+maxLength:\s*(?P<expected>\d+),\s*actual:\s*(?P<actual>\d+)).*)",
     error_factory<ContextOverflowError>()},
    {R"(.*((input|request|prompt).*(too\s+(long|large)|exceed(s|ed)?\s+)).*)",
     error_factory<ContextOverflowError>()},
    {R"(.*(?:\bmodel(?:\s+identifier)?(?:\s+'[^']+')?\s+is\s+invalid\b|\binvalid\s+model(?:\s+identifier)?\b).*)",
     error_factory<ModelNotFoundError>()},
};

class BedrockExtractionStrategy : public BaseExtractionStrategy {
 public:
  static constexpr std::string_view kClassName = "BedrockExtractionStrategy";
  std::string_view class_name() const override { return kClassName; }

  const ErrorTable& exception_mapping() const override;
  const ErrorTable& message_pattern_mapping() const override;
  const StatusTable& status_code_mapping() const override;

 protected:
  // `response["ResponseMetadata"]["HTTPStatusCode"]`, unchanged; never raises.
  morv_core::Json extract_status_code(const RawError& error) const override;
};

}  // namespace morv_inference::exceptions::extractor_strategy
