#include "morv_inference/lm_invoker/azure_openai_lm_invoker.hpp"

#include <cstdlib>

#include "morv_core/errors.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/exceptions/exceptions.hpp"

namespace morv_inference::lm_invoker::azure_openai {

morv_core::SecretString resolve_api_key(const std::optional<std::string>& api_key) {
  if (api_key && !api_key->empty()) {
    return morv_core::SecretString(*api_key);
  }
  const char* from_env = std::getenv("AZURE_OPENAI_API_KEY");
  if (from_env == nullptr || *from_env == '\0') {
    throw morv_core::ValueError(
        "If `api_key` is not provided, the `AZURE_OPENAI_API_KEY` environment variable must be "
        "set.");
  }
  return morv_core::SecretString(from_env);
}

void validate_endpoint(std::string_view endpoint, std::string_view class_name) {
  if (!endpoint.ends_with(AZURE_OPENAI_URL_SUFFIX)) {
    throw exceptions::ProviderInvalidArgsError(
        exceptions::ErrorArgs{.message = "The Azure OpenAI endpoint must end with '" +
                                         std::string(AZURE_OPENAI_URL_SUFFIX) + "'. Received: '" +
                                         std::string(endpoint) + "'.",
                              .class_name = std::string(class_name)});
  }
}

platform::openai::ClientOptions client_options(const std::string& endpoint,
                                               const morv_core::SecretString& api_key,
                                               double timeout_seconds,
                                               const morv_core::Json& model_kwargs) {
  morv_core::Json kwargs = model_kwargs.is_object() ? model_kwargs : morv_core::Json::object();
  kwargs["base_url"] = endpoint;
  kwargs["api_key"] = nullptr;
  kwargs["timeout"] = timeout_seconds;
  kwargs["max_retries"] = INVOKER_PROPAGATED_MAX_RETRIES;
  auto options = platform::openai::ClientOptions::from_json(kwargs);
  // The key never travels through a JSON mapping, which might be printed.
  options.api_key = api_key;
  return options;
}

}  // namespace morv_inference::lm_invoker::azure_openai
