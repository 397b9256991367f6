/*
 * Classifies botocore failures by class path, by message text and by HTTP status. The class path
 * and message tables are built by file-local functions, wrapped in exported table objects, and
 * turned by the accessors into static tables handed out by reference. The status takes another
 * path: extract_status_code digs it out of the error's response, and the result serves as a key
 * for the table from status_code_mapping. The class table has no row for
 * botocore.exceptions.ClientError, so an error with exactly that path can be told apart only by
 * its message or status.
 */
#include "morv_inference/exceptions/extractor_strategy/bedrock_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

// Built on first use, so a table is ready whenever it is read.
namespace {

// Rows about credentials, SSO and tokens give ProviderAuthError, while rows such as
// InvalidRegionError and ConfigParseError give ProviderInvalidArgsError. Only the connect and read
// timeouts give APITimeoutError. Other connection failures, such as ProxyConnectionError and
// SSLError, give ProviderInternalError, whereas the httpx connection errors of the common strategy
// give APIConnectionError.
const ErrorTable& bedrock_exception_mapping_table() {
  static const ErrorTable table = {
      {"botocore.exceptions.AliasConflictParameterError",
       error_factory<ProviderInvalidArgsError>()},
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
      {"botocore.exceptions.InvalidMaxRetryAttemptsError",
       error_factory<ProviderInvalidArgsError>()},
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
  return table;
}

// The first pattern matches "expected maxLength: 2048, actual: 5000" without comparing the
// numbers. Its (?P<name>...) groups are not std::regex syntax, so the engine that runs this table
// has to accept that form. The second pattern needs input, request or prompt to come before the
// complaint: "prompt is too long" matches and "too long a prompt" does not. It also needs white
// space after exceed, exceeds or exceeded, so a message that ends in "input exceeded" does not
// match.
const ErrorTable& bedrock_message_pattern_mapping_table() {
  // The third pattern accepts either word order, as in "model identifier is invalid", "model 'abc'
  // is invalid" and "invalid model". Its closing word boundary keeps "invalid models" from
  // matching. All three start and end with .* so that they can cover a whole message as well as a
  // fragment of it.
  static const ErrorTable table = {
      {R"(.*(expected\s+maxLength:\s*(?P<expected>\d+),\s*actual:\s*(?P<actual>\d+)).*)",
       error_factory<ContextOverflowError>()},
      {R"(.*((input|request|prompt).*(too\s+(long|large)|exceed(s|ed)?\s+)).*)",
       error_factory<ContextOverflowError>()},
      {R"(.*(?:\bmodel(?:\s+identifier)?(?:\s+'[^']+')?\s+is\s+invalid\b|\binvalid\s+model(?:\s+identifier)?\b).*)",
       error_factory<ModelNotFoundError>()},
  };
  return table;
}

}  // namespace

// Just a function address is stored here, and constinit makes the compiler reject an initializer
// that needs run-time code, so the object is set up before any dynamic initialisation starts. The
// extern declaration in the header gives it external linkage; a const at namespace scope would
// otherwise be local to this file.
constinit const morv_core::StaticTable<ErrorTable> BEDROCK_EXCEPTION_MAPPING{
    &bedrock_exception_mapping_table};
constinit const morv_core::StaticTable<ErrorTable> BEDROCK_MESSAGE_PATTERN_MAPPING{
    &bedrock_message_pattern_mapping_table};

using morv_core::Json;

const ErrorTable& BedrockExtractionStrategy::exception_mapping() const {
  // A static local is initialised once, on the first call, and lives until the program ends, so
  // the returned reference stays valid for callers that keep it.
  static const ErrorTable table = BEDROCK_EXCEPTION_MAPPING;
  return table;
}

const ErrorTable& BedrockExtractionStrategy::message_pattern_mapping() const {
  static const ErrorTable table = BEDROCK_MESSAGE_PATTERN_MAPPING;
  return table;
}

// The seven rows give four kinds of error, since 400 and 404, 401 and 403, and 500 and 503 each
// share one. Unlike the two tables above, this one has no exported object and is reached through
// this accessor.
const StatusTable& BedrockExtractionStrategy::status_code_mapping() const {
  static const StatusTable table = {
      {400, error_factory<ProviderInvalidArgsError>()},
      {401, error_factory<ProviderAuthError>()},
      {403, error_factory<ProviderAuthError>()},
      {404, error_factory<ProviderInvalidArgsError>()},
      {429, error_factory<ProviderRateLimitError>()},
      {500, error_factory<ProviderInternalError>()},
      {503, error_factory<ProviderInternalError>()},
  };
  return table;
}

Json BedrockExtractionStrategy::extract_status_code(const RawError& error) const {
  // The attribute is read inside the try block too, so a standard exception from that call also
  // ends as a null status. With {"ResponseMetadata": {"HTTPStatusCode": 429}} the result is 429,
  // whose row is ProviderRateLimitError.
  try {
    Json response = error.attribute("response");
    if (response.is_null()) {
      response = Json::object();  // A missing attribute reads as an empty map.
    }
    // A missing key makes at throw, so the empty object that replaced a null response ends in the
    // catch block and comes out as null. The reference points into response, which must stay alive
    // and unchanged until value has returned.
    const Json& metadata = response.at("ResponseMetadata");
    return metadata.value("HTTPStatusCode", Json());
  } catch (const std::exception&) {
    return Json();
  }
}

}  // namespace morv_inference::exceptions::extractor_strategy
