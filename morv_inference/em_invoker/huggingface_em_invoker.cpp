/*
 * Embeds texts by sending one feature-extraction request for each text and gathering the vectors
 * of one call together. The factories settle the token and the arguments, then initialize() fills
 * client_options_ and registers an identity for the client. create_provider_client() builds
 * clients from those stored options, so initialize() has to run before the first one is made. A
 * call checks its content first and only then asks with_client for a client to send through.
 */
#include "morv_inference/em_invoker/huggingface_em_invoker.hpp"

#include <utility>

#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "morv_inference/client_management/client_identity.hpp"
#include "morv_inference/em_invoker/internal/em_kwargs.hpp"

namespace morv_inference::em_invoker {

std::shared_ptr<HuggingFaceEMInvoker> HuggingFaceEMInvoker::create(std::string model_name,
                                                                   HuggingFaceEMInvokerArgs args,
                                                                   EMInvokerOptions options) {
  // The token is settled before construction, so a missing key throws with no invoker built. This
  // must also come before args is moved from below.
  morv_core::SecretString token = required_key(args.api_key, "HF_TOKEN");
  schema::ModelId model_id{schema::ModelProvider::kHuggingFace, std::move(model_name)};
  return init(std::shared_ptr<HuggingFaceEMInvoker>(new HuggingFaceEMInvoker(
      std::move(model_id), std::move(token), std::move(args), std::move(options))));
}

std::shared_ptr<HuggingFaceEMInvoker> HuggingFaceEMInvoker::from_kwargs(
    const morv_core::Kwargs& kwargs) {
  static const std::vector<std::string_view> names =
      internal::argument_names({"model_name", "api_key", "model_kwargs"});
  constexpr std::string_view kClass = "HuggingFaceEMInvoker";
  morv_core::from_kwargs(kwargs, "HuggingFaceEMInvoker.__init__", names);
  std::string model_name = internal::required_model_name(kwargs, kClass);
  HuggingFaceEMInvokerArgs args;
  args.api_key = internal::secret_text_kwarg(kwargs, "api_key", kClass);
  args.model_kwargs = internal::read_model_kwargs(kwargs, kClass).json;
  return create(std::move(model_name), std::move(args), EMInvokerOptions::from_kwargs(kwargs));
}

HuggingFaceEMInvoker::HuggingFaceEMInvoker(schema::ModelId model_id, morv_core::SecretString token,
                                           HuggingFaceEMInvokerArgs args, EMInvokerOptions options)
    : ProviderEMInvoker(std::move(model_id), std::move(options)),
      token_(std::move(token)),
      args_(std::move(args)) {}

void HuggingFaceEMInvoker::initialize() {
  BaseEMInvoker::initialize();
  client_options_ = platform::huggingface::InferenceClientOptions::read(args_.model_kwargs);
  // Model and token are set after read() so that the invoker's own values stand over whatever the
  // keyword arguments produced.
  client_options_.model = model_name().value_or("");
  client_options_.token = token_;
  // A copy, so adding "model" leaves args_ unchanged; anything but an object counts as no
  // arguments.
  morv_core::Json identity =
      args_.model_kwargs.is_object() ? args_.model_kwargs : morv_core::Json::object();
  identity["model"] = client_options_.model;
  register_provider_client(
      client_management::identity_with_secret(std::move(identity), "token", token_));
}

std::shared_ptr<platform::huggingface::InferenceClient>
HuggingFaceEMInvoker::create_provider_client() {
  return std::make_shared<platform::huggingface::InferenceClient>(client_options_);
}

boost::asio::awaitable<std::vector<Vector>> HuggingFaceEMInvoker::_invoke(
    const std::vector<FormattedContent>& content, const morv_core::Json& hyperparameters) {
  // An item that is not text throws here, before a client is asked for. The views borrow from
  // content, which must outlive every request below.
  const std::vector<std::string_view> texts = internal::texts_of(content, class_name());
  co_return co_await with_client(
      [&](ProviderClient& client) -> boost::asio::awaitable<std::vector<Vector>> {
        // Boost awaitables start no work until awaited, so this loop only collects them: three
        // texts give three pending requests, which parallel_gather then runs. No text gives an
        // empty list.
        std::vector<boost::asio::awaitable<Vector>> requests;
        requests.reserve(texts.size());
        for (std::string_view text : texts) {
          requests.push_back(client->feature_extraction(text, hyperparameters));
        }
        co_return co_await morv_core::parallel_gather(std::move(requests));
      });
}

}  // namespace morv_inference::em_invoker
