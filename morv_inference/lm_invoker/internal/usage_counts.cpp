/*
 * Supplies the plain JSON entry point for reading a usage count, the error for a malformed count,
 * and the step that strips unusable usage from an output while keeping the rest of it.
 */
#include "morv_inference/lm_invoker/internal/usage_counts.hpp"

#include "morv_core/errors.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/observability/tracing.hpp"
#include "platform/json_view.hpp"

namespace morv_inference::lm_invoker::internal {

std::int64_t usage_count(const morv_core::Json& usage, std::string_view name) {
  // The view's type selects the template overload, so this does not call itself.
  return usage_count(platform::TreeView(usage), name);
}

void count_not_whole(std::string_view name, const morv_core::Json& value) {
  throw morv_core::ValueError("The usage count '" + std::string(name) +
                              "' is not a whole number: " + value.dump() + ".");
}

void mark_usage_invalid(schema::LMOutput& output, const std::string& reason,
                        const morv_core::Logger& logger) {
  // Clears usage set earlier, so that no counts stand beside the invalid mark.
  output.token_usage.reset();
  output.metadata[std::string(observability::SpanAttribute::USAGE_STATUS)] =
      std::string(lm_invoker::OutputType::INVALID);
  output.metadata[std::string(observability::SpanAttribute::USAGE_INVALID_REASON)] = reason;
  logger.warning("Ignoring the token usage of the response: " + reason);
}

}  // namespace morv_inference::lm_invoker::internal
