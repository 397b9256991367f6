#include "morv_inference/lm_invoker/internal/usage_counts.hpp"

#include "morv_core/errors.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/observability/tracing.hpp"

namespace morv_inference::lm_invoker::internal {

std::int64_t usage_count(const morv_core::Json& usage, std::string_view name) {
  if (!usage.is_object()) {
    return 0;
  }
  const auto it = usage.find(name);
  if (it == usage.end() || it->is_null()) {
    return 0;
  }
  if (!it->is_number_integer()) {
    throw morv_core::ValueError("The usage count '" + std::string(name) +
                                "' is not a whole number: " + it->dump() + ".");
  }
  return it->get<std::int64_t>();
}

void mark_usage_invalid(schema::LMOutput& output, const std::string& reason,
                        const morv_core::Logger& logger) {
  output.token_usage.reset();
  output.metadata[std::string(observability::SpanAttribute::USAGE_STATUS)] =
      std::string(lm_invoker::OutputType::INVALID);
  output.metadata[std::string(observability::SpanAttribute::USAGE_INVALID_REASON)] = reason;
  logger.warning("Ignoring the token usage of the response: " + reason);
}

}  // namespace morv_inference::lm_invoker::internal
