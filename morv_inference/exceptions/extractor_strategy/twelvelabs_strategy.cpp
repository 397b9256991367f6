/*
 * Classifies TwelveLabs errors with two tables, one keyed by class path and one by message
 * wording. The strategy overrides just these two lookups and inherits the rest from its base
 * class. Both tables are built on first use and stay unchanged afterwards.
 */
#include "morv_inference/exceptions/extractor_strategy/twelvelabs_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

// Built on first use, so a table is ready whenever it is read.
namespace {

const ErrorTable& twelvelabs_exception_mapping_table() {
  // Unlike the OpenAI table, a conflict here means invalid arguments and not an overloaded
  // provider, so the rows cannot be shared between the two.
  static const ErrorTable table = {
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
  return table;
}

const ErrorTable& twelvelabs_message_pattern_mapping_table() {
  // A `BadRequestError` saying "text is too long" becomes a context overflow through the first
  // row, although its class alone would mean invalid arguments. "input token length should be less
  // than 77" has none of the first row's wording and needs the second.
  static const ErrorTable table = {
      {R"(.*(too\s+long|exceeds?\s+.*length|maximum.*tokens?).*)",
       error_factory<ContextOverflowError>()},
      {R"(.*(text|input).*(token\s+length).*(less\s+than).*)",
       error_factory<ContextOverflowError>()},
  };
  return table;
}

}  // namespace

constinit const morv_core::StaticTable<ErrorTable> TWELVELABS_EXCEPTION_MAPPING{
    &twelvelabs_exception_mapping_table};
constinit const morv_core::StaticTable<ErrorTable> TWELVELABS_MESSAGE_PATTERN_MAPPING{
    &twelvelabs_message_pattern_mapping_table};

const ErrorTable& TwelveLabsExtractionStrategy::exception_mapping() const {
  // The static keeps the table alive after the call, so the returned reference stays valid for
  // later callers.
  static const ErrorTable table = TWELVELABS_EXCEPTION_MAPPING;
  return table;
}

const ErrorTable& TwelveLabsExtractionStrategy::message_pattern_mapping() const {
  static const ErrorTable table = TWELVELABS_MESSAGE_PATTERN_MAPPING;
  return table;
}

}  // namespace morv_inference::exceptions::extractor_strategy
