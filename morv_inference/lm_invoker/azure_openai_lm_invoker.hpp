// What the Azure OpenAI invoker checks and hands its client.
//
//   auto key = azure_openai::resolve_api_key(std::nullopt);   // AZURE_OPENAI_API_KEY
//   azure_openai::validate_endpoint("https://x.openai.azure.com/openai/v1",
//                                   "AzureOpenAILMInvoker");
//   auto options = azure_openai::client_options(endpoint, key, 30.0, model_kwargs);
//
// Azure serves the same Responses API under an endpoint that ends with
// "/openai/v1" and a deployment name as the model; everything after
// construction is the OpenAI invoker's.
//
// Throws: `morv_core::ValueError` when no key is given or found (checked
// first); `exceptions::ProviderInvalidArgsError` for an endpoint without the
// suffix; `morv_core::TypeError` for unknown client keyword arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_inference/lm_invoker/openai_lm_invoker.hpp"
#include "platform/openai/client.hpp"

namespace morv_inference::lm_invoker::azure_openai {

// The given key when non-empty, else AZURE_OPENAI_API_KEY.
morv_core::SecretString resolve_api_key(const std::optional<std::string>& api_key);

// The endpoint must end with "/openai/v1", exactly.
void validate_endpoint(std::string_view endpoint, std::string_view class_name);

// The model keyword arguments, then "base_url", "api_key", "timeout" and
// "max_retries" (0), which no model keyword argument replaces.
platform::openai::ClientOptions client_options(const std::string& endpoint,
                                               const morv_core::SecretString& api_key,
                                               double timeout_seconds,
                                               const morv_core::Json& model_kwargs);

}  // namespace morv_inference::lm_invoker::azure_openai

namespace morv_inference::lm_invoker {

// The OpenAI Responses invoker on an Azure OpenAI endpoint: the deployment is
// the model, the key comes from the argument or AZURE_OPENAI_API_KEY, and the
// model id's provider is "azure-openai". No output or streaming hooks run.
//
//   auto invoker = AzureOpenAILMInvoker::create(
//       "https://my.openai.azure.com/openai/v1", "my-deployment");
class AzureOpenAILMInvoker : public OpenAILMInvoker {
 public:
  static std::shared_ptr<AzureOpenAILMInvoker> create(std::string azure_endpoint,
                                                      std::string azure_deployment,
                                                      std::optional<std::string> api_key = {},
                                                      morv_core::Json model_kwargs = {},
                                                      LMInvokerOptions options = {});
  // The builder's entry: "azure_endpoint" and "azure_deployment" (routed from
  // the model id), "api_key", "model_kwargs" and the common invoker options.
  static std::shared_ptr<BaseLMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "AzureOpenAILMInvoker"; }

 protected:
  using OpenAILMInvoker::OpenAILMInvoker;
};

}  // namespace morv_inference::lm_invoker
