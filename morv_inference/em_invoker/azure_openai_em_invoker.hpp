// The embedding invoker for models deployed on Azure OpenAI, through the
// endpoint's OpenAI-compatible v1 route.
//
//   AzureOpenAIEMInvokerArgs args;
//   args.api_key = morv_core::SecretString("...");   // none or empty: AZURE_OPENAI_API_KEY
//   auto invoker = AzureOpenAIEMInvoker::create(
//       "https://my-resource.openai.azure.com/openai/v1", "my-embedding-deployment", args);
//
// The deployment name is the model id's name and each request's "model"; the
// endpoint is its path and the client's base URL. Everything else (the client
// modes, one request per call, base64 answers) is `OpenAIEMInvoker`'s.
//
// Throws from `create`: ValueError "If `api_key` is not provided, the
// `AZURE_OPENAI_API_KEY` environment variable must be set." (checked first),
// then `ProviderInvalidArgsError` "[AzureOpenAIEMInvoker] The Azure OpenAI
// endpoint must end with '/openai/v1'. Received: '<endpoint>'.", then the
// base's argument errors.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "morv_inference/em_invoker/openai_em_invoker.hpp"

namespace morv_inference::em_invoker {

struct AzureOpenAIEMInvokerArgs {
  std::optional<morv_core::SecretString> api_key = {};
  morv_core::Json model_kwargs = morv_core::Json::object();
  std::shared_ptr<platform::http::HttpClient> http_client = {};
};

class AzureOpenAIEMInvoker : public OpenAIEMInvoker {
 public:
  static std::shared_ptr<AzureOpenAIEMInvoker> create(std::string azure_endpoint,
                                                      std::string azure_deployment,
                                                      AzureOpenAIEMInvokerArgs args = {},
                                                      EMInvokerOptions options = {});
  // "azure_endpoint", "azure_deployment", "api_key", "model_kwargs" and the
  // base's option names.
  static std::shared_ptr<AzureOpenAIEMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "AzureOpenAIEMInvoker"; }

 protected:
  using OpenAIEMInvoker::OpenAIEMInvoker;
};

}  // namespace morv_inference::em_invoker
