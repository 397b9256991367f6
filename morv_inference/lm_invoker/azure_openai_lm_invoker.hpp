// The OpenAI Responses invoker on an Azure OpenAI endpoint.
//
//   auto invoker = AzureOpenAILMInvoker::create("https://x.openai.azure.com/openai/v1",
//                                               "my-deployment");   // AZURE_OPENAI_API_KEY
//   LMOutput output = co_await invoker->invoke("Say hello");
//
// Azure serves the same Responses API under an endpoint that ends with
// "/openai/v1", with a deployment name as the model; everything after
// construction, the client lifecycle included, is `OpenAILMInvoker`'s.
//
// Throws: `morv_core::ValueError` when no key is given or found (checked
// first); `exceptions::ProviderInvalidArgsError` for an endpoint without the
// exact suffix; then the base invoker's argument errors.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_inference/lm_invoker/openai_lm_invoker.hpp"

namespace morv_inference::lm_invoker {

class AzureOpenAILMInvoker : public OpenAILMInvoker {
 public:
  // `api_key` none or empty: AZURE_OPENAI_API_KEY. `model_kwargs` are further
  // client arguments; "base_url", "timeout" and "max_retries" in them are
  // replaced by the constructed values.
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
  // Only the client differs from OpenAI's: the requests are written the same.
  const std::type_info& _request_steps_class() const override {
    return typeid(AzureOpenAILMInvoker);
  }
};

}  // namespace morv_inference::lm_invoker
