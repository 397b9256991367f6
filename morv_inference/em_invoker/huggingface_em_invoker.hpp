// The embedding invoker for models on HuggingFace Inference (feature
// extraction), serverless or on a Text Embeddings Inference deployment.
//
//   HuggingFaceEMInvokerArgs args;
//   args.api_key = morv_core::SecretString("hf_...");   // none or empty: HF_TOKEN
//   auto invoker = HuggingFaceEMInvoker::create("sentence-transformers/all-MiniLM-L6-v2", args);
//   std::vector<EMContent> texts = {"first", "second"};
//   auto vectors = co_await invoker->invoke_many(texts);
//
// Text only. One request per text, all of a call at once, over the client
// the `ClientConfig` gives (`ProviderEMInvoker`); hyperparameters travel as
// the request's "parameters". "base_url" (or "endpoint_url") in `model_kwargs`
// sends the requests to a deployment's URL instead of HuggingFace's router.
//
// Throws from `create`: ValueError "If `api_key` is not provided, the
// `HF_TOKEN` environment variable must be set."; TypeError for a
// `model_kwargs` entry "model" or "token".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_inference/em_invoker/provider_em_invoker.hpp"
#include "platform/huggingface/inference_client.hpp"

namespace morv_inference::em_invoker {

struct HuggingFaceEMInvokerArgs {
  std::optional<morv_core::SecretString> api_key = {};
  morv_core::Json model_kwargs = morv_core::Json::object();
};

class HuggingFaceEMInvoker : public ProviderEMInvoker<platform::huggingface::InferenceClient> {
 public:
  static std::shared_ptr<HuggingFaceEMInvoker> create(std::string model_name,
                                                      HuggingFaceEMInvokerArgs args = {},
                                                      EMInvokerOptions options = {});
  // "model_name", "api_key", "model_kwargs" and the base's option names.
  static std::shared_ptr<HuggingFaceEMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "HuggingFaceEMInvoker"; }

 protected:
  HuggingFaceEMInvoker(schema::ModelId model_id, morv_core::SecretString token,
                       HuggingFaceEMInvokerArgs args, EMInvokerOptions options);
  void initialize() override;
  std::shared_ptr<platform::huggingface::InferenceClient> create_provider_client() override;
  boost::asio::awaitable<std::vector<Vector>> _invoke(
      const std::vector<FormattedContent>& content,
      const morv_core::Json& hyperparameters) override;

 private:
  morv_core::SecretString token_;
  HuggingFaceEMInvokerArgs args_;
  platform::huggingface::InferenceClientOptions client_options_;
};

}  // namespace morv_inference::em_invoker
