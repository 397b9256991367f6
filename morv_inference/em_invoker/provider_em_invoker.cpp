/*
 * Forwards the missing-key check to the shared internal reader, so embedding invokers need not
 * include that internal header themselves.
 */
#include "morv_inference/em_invoker/provider_em_invoker.hpp"

#include "morv_inference/internal/kwarg_reader.hpp"

namespace morv_inference::em_invoker {

morv_core::SecretString required_key(const std::optional<morv_core::SecretString>& key,
                                     std::string_view variable) {
  return morv_inference::internal::required_key(key, variable);
}

}  // namespace morv_inference::em_invoker
