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

void raise_as_runtime_error(const std::exception_ptr& failure, const std::string& message) {
  if (morv_core::is_cancellation(failure)) {
    std::rethrow_exception(failure);
  }
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    std::throw_with_nested(morv_core::RuntimeError(message));
  }
}

}  // namespace morv_inference::realtime_session::internal
