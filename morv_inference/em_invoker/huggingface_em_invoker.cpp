#include "morv_inference/em_invoker/huggingface_em_invoker.hpp"

#include <cstdlib>
#include <utility>

#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "morv_inference/em_invoker/internal/em_kwargs.hpp"
#include "platform/huggingface/inference_client.hpp"

namespace morv_inference::em_invoker {

std::shared_ptr<HuggingFaceEMInvoker> HuggingFaceEMInvoker::create(std::string model_name,
                                                                   HuggingFaceEMInvokerArgs args,
                                                                   EMInvokerOptions options) {
  std::optional<morv_core::SecretString> token;
  if (args.api_key && !args.api_key->empty()) {
    token = args.api_key;
  } else if (const char* from_env = std::getenv("HF_TOKEN"); from_env && *from_env) {
    token.emplace(from_env);
  }
  if (!token) {
    throw morv_core::ValueError(
        "If `api_key` is not provided, the `HF_TOKEN` environment variable must be set.");
  }
  schema::ModelId model_id{schema::ModelProvider::kHuggingFace, std::move(model_name)};
  return init(std::shared_ptr<HuggingFaceEMInvoker>(new HuggingFaceEMInvoker(
      std::move(model_id), std::move(*token), std::move(args), std::move(options))));
}

std::shared_ptr<HuggingFaceEMInvoker> HuggingFaceEMInvoker::from_kwargs(
    const morv_core::Kwargs& kwargs) {
  static const std::vector<std::string_view> names =
      internal::argument_names({"model_name", "api_key", "model_kwargs"});
  constexpr std::string_view kClass = "HuggingFaceEMInvoker";
  morv_core::from_kwargs(kwargs, "HuggingFaceEMInvoker.__init__", names);
  auto model_name = internal::text_kwarg(kwargs, "model_name", kClass);
  if (!model_name) {
    internal::throw_missing_argument(kClass, "model_name");
  }
  HuggingFaceEMInvokerArgs args;
  args.api_key = internal::secret_text_kwarg(kwargs, "api_key");
  args.model_kwargs = internal::model_kwargs_kwarg(kwargs, kClass).json;
  return create(std::move(*model_name), std::move(args), EMInvokerOptions::from_kwargs(kwargs));
}

HuggingFaceEMInvoker::HuggingFaceEMInvoker(schema::ModelId model_id, morv_core::SecretString token,
                                           HuggingFaceEMInvokerArgs args, EMInvokerOptions options)
    : BaseEMInvoker(std::move(model_id), std::move(options)),
      token_(std::move(token)),
      args_(std::move(args)) {}

void HuggingFaceEMInvoker::initialize() {
  BaseEMInvoker::initialize();
  platform::huggingface::InferenceClientOptions options;
  options.model = model_name().value_or("");
  options.token = token_;
  options.read_extra(args_.model_kwargs);
  client_ = std::make_shared<platform::huggingface::InferenceClient>(std::move(options));
}

boost::asio::awaitable<std::vector<Vector>> HuggingFaceEMInvoker::_invoke(
    const std::vector<FormattedContent>& content, const morv_core::Json& hyperparameters) {
  std::vector<boost::asio::awaitable<Vector>> requests;
  requests.reserve(content.size());
  for (std::string_view text : internal::texts_of(content, class_name())) {
    requests.push_back(client_->feature_extraction(text, hyperparameters));
  }
  co_return co_await morv_core::parallel_gather(std::move(requests));
}

boost::asio::awaitable<void> HuggingFaceEMInvoker::release_resources() {
  client_->close();
  co_return;
}

}  // namespace morv_inference::em_invoker
