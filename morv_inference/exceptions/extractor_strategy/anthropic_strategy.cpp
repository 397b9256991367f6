/*
 * Classifies errors of the Anthropic client by giving the base strategy three lookup tables and
 * two readers. The tables lead from class paths, message patterns and response details to error
 * factories, while the readers take the response detail and the status out of a RawError. Each
 * exported table object wraps a builder function, and each mapping accessor turns that object into
 * a static ErrorTable, which it returns by reference.
 */
#include "morv_inference/exceptions/extractor_strategy/anthropic_strategy.hpp"

namespace morv_inference::exceptions::extractor_strategy {

// Built on first use, so a table is ready whenever it is read.
namespace {

const ErrorTable& anthropic_exception_mapping_table() {
  static const ErrorTable table = {
      {"anthropic.AnthropicError", error_factory<ModelNotFoundError>()},
      {"anthropic.AuthenticationError", error_factory<ProviderAuthError>()},
      {"anthropic.BadRequestError", error_factory<ProviderInvalidArgsError>()},
      {"anthropic.InternalServerError", error_factory<ProviderInternalError>()},
      {"anthropic.NotFoundError", error_factory<ModelNotFoundError>()},
      {"anthropic.RateLimitError", error_factory<ProviderRateLimitError>()},
      {"anthropic.ServiceUnavailableError", error_factory<ProviderOverloadedError>()},
      {"anthropic.UnprocessableEntityError", error_factory<ProviderInvalidArgsError>()},
  };
  return table;
}

// The first pattern needs both counts in the text: "prompt is too long: 210000 tokens > 200000
// maximum" matches, but "prompt is too long" alone does not. The numbers are matched as digits and
// never compared.
const ErrorTable& anthropic_message_pattern_mapping_table() {
  static const ErrorTable table = {
      {R"(.*prompt\s+is\s+too\s+long.*\d+\s+tokens\s*>\s*\d+\s+maximum.*)",
       error_factory<ContextOverflowError>()},
      {R"(.*credit balance is too low.*)", error_factory<ProviderBillingError>()},
  };
  return table;
}

const ErrorTable& anthropic_response_detail_mapping_table() {
  static const ErrorTable table = {
      {"overloaded_error", error_factory<ProviderOverloadedError>()},
      {"api_error", error_factory<ProviderInternalError>()},
  };
  return table;
}

}  // namespace

constinit const morv_core::StaticTable<ErrorTable> ANTHROPIC_EXCEPTION_MAPPING{
    &anthropic_exception_mapping_table};
constinit const morv_core::StaticTable<ErrorTable> ANTHROPIC_MESSAGE_PATTERN_MAPPING{
    &anthropic_message_pattern_mapping_table};
constinit const morv_core::StaticTable<ErrorTable> ANTHROPIC_RESPONSE_DETAIL_MAPPING{
    &anthropic_response_detail_mapping_table};

using morv_core::Json;

const ErrorTable& AnthropicExtractionStrategy::exception_mapping() const {
  static const ErrorTable table = ANTHROPIC_EXCEPTION_MAPPING;
  return table;
}

const ErrorTable& AnthropicExtractionStrategy::message_pattern_mapping() const {
  static const ErrorTable table = ANTHROPIC_MESSAGE_PATTERN_MAPPING;
  return table;
}

const ErrorTable& AnthropicExtractionStrategy::response_detail_mapping() const {
  static const ErrorTable table = ANTHROPIC_RESPONSE_DETAIL_MAPPING;
  return table;
}

// The body {"error": {"type": "overloaded_error"}} yields "overloaded_error", which is a key of
// the response detail table. A body or inner value that is not an object gives null, so find and
// value run on objects only.
Json AnthropicExtractionStrategy::extract_response_detail(const RawError& error) const {
  const Json body = error.attribute("body");
  if (!body.is_object()) {
    return Json();
  }
  const auto inner = body.find("error");
  if (inner == body.end() || !inner->is_object()) {
    return Json();
  }
  return inner->value("type", Json());
}

Json AnthropicExtractionStrategy::extract_status_code(const RawError& error) const {
  return error.attribute("status_code");
}

}  // namespace morv_inference::exceptions::extractor_strategy
