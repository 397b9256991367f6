/*
 * Holds the parts of the persistent client mixin that do not depend on the client type: one debug
 * log and the fixed-message errors its template methods raise. The header declares the throwing
 * functions `[[noreturn]]`, so a guard there needs no return after calling one.
 */
#include "morv_inference/client_management/persistent_client_mixin.hpp"

#include "morv_core/logger_manager.hpp"

namespace morv_inference::client_management::persistent_client_detail {

namespace {

// The function-local static is built on the first call, so logging does not depend on
// initialisation order across translation units.
const morv_core::Logger& logger() {
  static const morv_core::Logger instance = morv_core::LoggerManager().get_logger(
      "morv_inference.client_management.persistent_client_mixin");
  return instance;
}

}  // namespace

void log_skipped_release(const schema::ModelId& model_id) {
  logger().debug("Skipping release_resources for " + model_id.to_log_string() +
                 ": client is tracked by a ClientManager.");
}

// Raised before any setting is assigned, so a failed registration leaves the earlier state
// untouched.
void throw_register_before_config() {
  throw morv_core::RuntimeError(
      "_register_client() must be called after super().__init__(), which sets "
      "self.client_config.");
}

void throw_ensure_in_ephemeral() {
  throw morv_core::RuntimeError(
      "_ensure_client() must not be called in ephemeral mode; use _get_client() instead.");
}

void throw_client_read_in_ephemeral() {
  throw morv_core::RuntimeError("Client property is not accessible in ephemeral mode.");
}

void throw_client_not_retained() {
  throw morv_core::RuntimeError(
      "client is not available in ephemeral mode; no client is retained between calls.");
}

void throw_client_set_in_ephemeral() {
  throw morv_core::RuntimeError("Client property cannot be set in ephemeral mode.");
}

// Reached when the manager's client fails the `dynamic_pointer_cast` to the mixin's `Client`.
void throw_shared_client_of_other_type() {
  throw morv_core::TypeError(
      "The ClientManager holds a client of another type for this ClientConfig and provider. "
      "Build one ClientConfig per invoker family.");
}

// Stops a null client before it is stored or dereferenced.
void throw_no_client_created() {
  throw morv_core::RuntimeError("create_client() returned no client.");
}

}  // namespace morv_inference::client_management::persistent_client_detail
