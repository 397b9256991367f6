#include "morv_inference/em_invoker/provider_em_invoker.hpp"

#include <cstdlib>
#include <string>

#include "morv_core/errors.hpp"

namespace morv_inference::em_invoker {

morv_core::SecretString required_key(const std::optional<morv_core::SecretString>& key,
                                     std::string_view variable) {
  if (key && !key->empty()) {
    return *key;
  }
  const std::string name(variable);
  if (const char* from_env = std::getenv(name.c_str()); from_env && *from_env) {
    return morv_core::SecretString(from_env);
  }
  throw morv_core::ValueError("If `api_key` is not provided, the `" + name +
                              "` environment variable must be set.");
}

}  // namespace morv_inference::em_invoker
