/*
 * Turns a captured exception into message text, into two error log lines, or into a new error that
 * nests the original.
 */
#include "morv_inference/realtime_session/internal/failure.hpp"

#include "morv_core/errors.hpp"

namespace morv_inference::realtime_session::internal {

std::string exception_message(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (...) {
    return "";
  }
}

void log_tool_failure(const morv_core::Logger& logger, std::string_view name,
                      const std::exception_ptr& failure) {
  logger.error("Error executing tool '" + std::string(name) + "'");
  logger.error(morv_core::exception_type_name(failure) + ": " + exception_message(failure));
}

void raise_as_runtime_error(const std::exception_ptr& failure, const std::string& message) {
  if (morv_core::is_cancellation(failure)) {
    std::rethrow_exception(failure);
  }
  // Rethrowing makes the original the exception in flight, which is what std::throw_with_nested
  // captures as the cause; outside a handler there would be nothing to nest.
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    std::throw_with_nested(morv_core::RuntimeError(message));
  }
}

}  // namespace morv_inference::realtime_session::internal
