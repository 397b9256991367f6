/*
 * Builds the guard's message by rethrowing a captured failure and sorting it by type; the pointer
 * must not be null.
 */
#include "morv_inference/lm_invoker/operations/operation_guard.hpp"

namespace morv_inference::lm_invoker::operations {

std::string guarded_failure_message(std::string_view label, const std::exception_ptr& failure) {
  std::string text;
  try {
    // Handlers are tried in order, so a library error gives str() before the std::exception
    // handler could take it.
    std::rethrow_exception(failure);
  } catch (const morv_core::BaseError& error) {
    text = error.str();
  } catch (const std::exception& error) {
    text = error.what();
  } catch (...) {
    text = "unknown error";
  }
  return "Failed to execute `" + std::string(label) + "()`: " + text;
}

}  // namespace morv_inference::lm_invoker::operations
