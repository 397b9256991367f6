// OpenRouter's provider-routing preference.
//
//   build_openrouter_provider_config(Json("openai"));             // {"order": ["openai"]}
//   build_openrouter_provider_config(Json::array({"a", "b"}));    // {"order": ["a", "b"]}
//   build_openrouter_provider_config(Json{{"allow_fallbacks", false}});  // unchanged
//   build_openrouter_provider_config(Json());                     // null
//
// Nothing is validated: OpenRouter itself judges the provider names.
#pragma once

#include "morv_core/json.hpp"

namespace morv_inference::utils {

morv_core::Json build_openrouter_provider_config(const morv_core::Json& provider);

}  // namespace morv_inference::utils
