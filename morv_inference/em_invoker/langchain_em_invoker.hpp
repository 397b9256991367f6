// The embedding invoker for any LangChain embeddings model: one the caller
// hands over, or one built from a class path registered with
// `utils::register_langchain_model`.
//
//   LangChainEMInvokerArgs args;
//   args.model = std::make_shared<MyEmbeddings>();   // or:
//   args.model_class_path = "langchain_openai.OpenAIEmbeddings";
//   args.model_name = "text-embedding-3-small";
//   auto invoker = LangChainEMInvoker::create(std::move(args));
//
// Text only. Every attempt hands the whole list to the model's
// `aembed_documents` with the hyperparameters as its keyword arguments. A
// model built from a class path gets "timeout" (the retry policy's) and
// "max_retries" 0 among its keyword arguments, so only the library retries; a
// ready model keeps its own settings. The caller's `model_kwargs` are copied,
// never written into.
//
// Not on `ProviderEMInvoker`: the one object it holds is an embeddings model,
// often the caller's, not a network client it could close or rebuild; the
// model owns its connections. A `client_config` is ignored with the base's
// warning, and `release_resources` has nothing to release.
//
// Throws from `create`: ValueError "Either `model` or `model_class_path` with
// `model_name` must be provided."; the loader's errors (ValueError "Invalid
// format: ...", ImportError, AttributeError); TypeError for a registered class
// that is not an embeddings model; ValueError "The model name is not found in
// the model data.".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_inference/em_invoker/em_invoker.hpp"
#include "platform/langchain/embeddings.hpp"

namespace morv_inference::em_invoker {

struct LangChainEMInvokerArgs {
  std::shared_ptr<platform::langchain::Embeddings> model = {};
  std::optional<std::string> model_class_path = {};
  std::optional<std::string> model_name = {};
  morv_core::Json model_kwargs = morv_core::Json::object();
};

class LangChainEMInvoker : public BaseEMInvoker {
 public:
  static std::shared_ptr<LangChainEMInvoker> create(LangChainEMInvokerArgs args,
                                                    EMInvokerOptions options = {});
  // "model" (an object), "model_class_path", "model_name", "model_kwargs"
  // and the base's option names.
  static std::shared_ptr<LangChainEMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "LangChainEMInvoker"; }

  const std::shared_ptr<platform::langchain::Embeddings>& model() const noexcept { return model_; }
  // The keyword arguments the model was (or would have been) built with.
  const morv_core::Json& model_kwargs() const noexcept { return model_kwargs_; }

 protected:
  LangChainEMInvoker(schema::ModelId model_id,
                     std::shared_ptr<platform::langchain::Embeddings> model,
                     morv_core::Json model_kwargs, EMInvokerOptions options);
  boost::asio::awaitable<std::vector<Vector>> _invoke(
      const std::vector<FormattedContent>& content,
      const morv_core::Json& hyperparameters) override;

 private:
  std::shared_ptr<platform::langchain::Embeddings> model_;
  morv_core::Json model_kwargs_;
};

}  // namespace morv_inference::em_invoker
