/*
 * Supplies one table, from class path to error factory, for the last stage of the base class. The
 * earlier stages keep their base hooks, which yield no value, so `parse` always comes down to this
 * lookup and returns nullptr for a path that is not listed.
 */
#include "morv_inference/exceptions/extractor_strategy/litellm_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

// Built on first use, so a table is ready whenever it is read.
namespace {

// Paths are compared whole, so a subclass needs its own row even when its parent is listed. An
// exceeded budget shares the rate limit error here.
const ErrorTable& litellm_exception_mapping_table() {
  static const ErrorTable table = {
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
  return table;
}

}  // namespace

constinit const morv_core::StaticTable<ErrorTable> LITELLM_EXCEPTION_MAPPING{
    &litellm_exception_mapping_table};

// The static copy lives until the program ends, so the pointer that a resolution stage keeps to it
// stays valid.
const ErrorTable& LiteLLMExtractionStrategy::exception_mapping() const {
  static const ErrorTable table = LITELLM_EXCEPTION_MAPPING;
  return table;
}

}  // namespace morv_inference::exceptions::extractor_strategy
