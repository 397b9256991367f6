/*
 * Classifies Voyage AI errors by class path and by a single message pattern for over-long input.
 * Both tables are built on first use and exposed through the strategy's overrides; everything else
 * comes from the base class.
 */
#include "morv_inference/exceptions/extractor_strategy/voyage_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

// Built on first use, so a table is ready whenever it is read.
namespace {

const ErrorTable& voyage_exception_mapping_table() {
  // `TryAgain` shares the rate-limit kind, while `ServiceUnavailableError` is kept apart from
  // `ServerError` as an overload and not an internal fault.
  static const ErrorTable table = {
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
  return table;
}

const ErrorTable& voyage_message_pattern_mapping_table() {
  // One alternative is enough for a match. "maximum of 1000 tokens" fits the last, as the pattern
  // ends in `.*` after "token" and so accepts the plural. "exceeds the token limit" fits the
  // middle one, which wants whitespace right after "exceed" or "exceeds".
  static const ErrorTable table = {
      {R"(.*(too\s+long|exceeds?\s+.*token|maximum.*token).*)",
       error_factory<ContextOverflowError>()},
  };
  return table;
}

}  // namespace

constinit const morv_core::StaticTable<ErrorTable> VOYAGE_EXCEPTION_MAPPING{
    &voyage_exception_mapping_table};
constinit const morv_core::StaticTable<ErrorTable> VOYAGE_MESSAGE_PATTERN_MAPPING{
    &voyage_message_pattern_mapping_table};

const ErrorTable& VoyageExtractionStrategy::exception_mapping() const {
  static const ErrorTable table = VOYAGE_EXCEPTION_MAPPING;
  return table;
}

const ErrorTable& VoyageExtractionStrategy::message_pattern_mapping() const {
  static const ErrorTable table = VOYAGE_MESSAGE_PATTERN_MAPPING;
  return table;
}

}  // namespace morv_inference::exceptions::extractor_strategy
