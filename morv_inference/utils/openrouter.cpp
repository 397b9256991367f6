#include "morv_inference/utils/openrouter.hpp"

namespace morv_inference::utils {

morv_core::Json build_openrouter_provider_config(const morv_core::Json& provider) {
  if (provider.is_string()) {
    return morv_core::Json{{"order", morv_core::Json::array({provider})}};
  }
  if (provider.is_array()) {
    return morv_core::Json{{"order", provider}};
  }
  // Advanced preferences (fallbacks, ignore lists, ...) and "no preference".
  return provider;
}

}  // namespace morv_inference::utils
