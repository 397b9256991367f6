#include "morv_inference/lm_invoker/internal/merged_request.hpp"

#include <string>

#include "morv_core/errors.hpp"

namespace morv_inference::lm_invoker::internal {

morv_core::Json merged_request(morv_core::Json fixed, const morv_core::Json& config,
                               std::string_view method) {
  for (const auto& [name, value] : config.items()) {
    if (fixed.contains(name)) {
      throw morv_core::TypeError(std::string(method) +
                                 "() got multiple values for keyword argument '" + name + "'");
    }
    fixed[name] = value;
  }
  return fixed;
}

}  // namespace morv_inference::lm_invoker::internal
