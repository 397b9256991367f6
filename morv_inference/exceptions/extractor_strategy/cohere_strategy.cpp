/*
 * Classifies Cohere client errors by class path and by message text. Two file-local functions
 * build the tables, the exported objects wrap those functions, and the accessors return static
 * tables initialised from the objects. Nothing here reads an attribute of the error, so this
 * strategy adds no status or response detail of its own.
 */
#include "morv_inference/exceptions/extractor_strategy/cohere_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

// Built on first use, so a table is ready whenever it is read.
namespace {

// Each key holds the defining module as well as the class name, so the short form
// "cohere.NotFoundError" would find no row. A gateway timeout counts as an overloaded provider
// here, the same as an unavailable service.
const ErrorTable& cohere_exception_mapping_table() {
  static const ErrorTable table = {
      {"cohere.errors.bad_request_error.BadRequestError",
       error_factory<ProviderInvalidArgsError>()},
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
  return table;
}

// Both rows give the same error, so a message that fits both has one outcome. "exceeds maximum"
// and "max tokens" match the second row, but "max_tokens" alone does not, because white space is
// required between the words.
const ErrorTable& cohere_message_pattern_mapping_table() {
  static const ErrorTable table = {
      {R"(.*(input.*too\s+long|text.*too\s+long).*)", error_factory<ContextOverflowError>()},
      {R"(.*(exceeds?\s+maximum|max\s+tokens?|token\s+limit).*)",
       error_factory<ContextOverflowError>()},
  };
  return table;
}

}  // namespace

constinit const morv_core::StaticTable<ErrorTable> COHERE_EXCEPTION_MAPPING{
    &cohere_exception_mapping_table};
constinit const morv_core::StaticTable<ErrorTable> COHERE_MESSAGE_PATTERN_MAPPING{
    &cohere_message_pattern_mapping_table};

const ErrorTable& CohereExtractionStrategy::exception_mapping() const {
  static const ErrorTable table = COHERE_EXCEPTION_MAPPING;
  return table;
}

const ErrorTable& CohereExtractionStrategy::message_pattern_mapping() const {
  static const ErrorTable table = COHERE_MESSAGE_PATTERN_MAPPING;
  return table;
}

}  // namespace morv_inference::exceptions::extractor_strategy
