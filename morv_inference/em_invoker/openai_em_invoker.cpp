/*
 * Builds OpenAI clients from the invoker's settings and sends embedding requests through them.
 * `create` derives the model id from the name and base URL; `initialize` then merges the caller's
 * keyword arguments with the invoker's own settings into `client_kwargs_` and registers the
 * client's identity. `create_provider_client` reads that mapping whenever a client is needed, so
 * it must be complete before registration. `_invoke` borrows a client through `with_client` for a
 * single request.
 */
#include "morv_inference/em_invoker/openai_em_invoker.hpp"

#include <string_view>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/em_invoker/internal/em_kwargs.hpp"
#include "morv_inference/em_invoker/wire/openai.hpp"
#include "morv_inference/utils/openai.hpp"
#include "platform/openai/embeddings.hpp"

namespace morv_inference::em_invoker {

namespace {

using morv_core::Json;
using OpenAIKey = wire::openai::Key;

}  // namespace

std::shared_ptr<OpenAIEMInvoker> OpenAIEMInvoker::create(std::string model_name,
                                                         OpenAIEMInvokerArgs args,
                                                         EMInvokerOptions options) {
  // A copy, so the path of the model id can be derived before `args` is moved into the invoker.
  // `initialize` applies the same default, which keeps the id and the client on one URL.
  const std::string base_url = args.base_url.value_or(std::string(OPENAI_DEFAULT_URL));
  schema::ModelId model_id{schema::ModelProvider::kOpenAI, std::move(model_name),
                           utils::get_openai_model_id_path(base_url)};
  return init(std::shared_ptr<OpenAIEMInvoker>(
      new OpenAIEMInvoker(std::move(model_id), std::move(args), std::move(options))));
}

std::shared_ptr<OpenAIEMInvoker> OpenAIEMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  static const std::vector<std::string_view> names =
      internal::argument_names({"model_name", "api_key", "base_url", "model_kwargs"});
  // Runs before any value is read, so an unknown argument name is reported ahead of a bad value.
  morv_core::from_kwargs(kwargs, "OpenAIEMInvoker.__init__", names);
  std::string model_name = internal::required_model_name(kwargs, "OpenAIEMInvoker");
  OpenAIEMInvokerArgs args;
  args.api_key = internal::secret_text_kwarg(kwargs, "api_key", "OpenAIEMInvoker");
  args.base_url = internal::text_kwarg(kwargs, "base_url", "OpenAIEMInvoker");
  auto model_kwargs = internal::read_model_kwargs(kwargs, "OpenAIEMInvoker");
  args.model_kwargs = std::move(model_kwargs.json);
  args.http_client = std::move(model_kwargs.http_client);
  return create(std::move(model_name), std::move(args), EMInvokerOptions::from_kwargs(kwargs));
}

OpenAIEMInvoker::OpenAIEMInvoker(schema::ModelId model_id, OpenAIEMInvokerArgs args,
                                 EMInvokerOptions options)
    : ProviderEMInvoker(std::move(model_id), std::move(options)), args_(std::move(args)) {}

void OpenAIEMInvoker::initialize() {
  BaseEMInvoker::initialize();
  // An HTTP client is an object, never JSON: it comes through `http_client`.
  client_kwargs_ = morv_inference::internal::without_http_client(args_.model_kwargs);
  // The key never sits in a mapping; it is held apart as a secret.
  client_kwargs_.erase(std::string(OpenAIKey::API_KEY));
  // These three entries are written after the caller's mapping is copied and so replace its
  // values: a "max_retries" of 5 in `model_kwargs` ends up as the propagated constant.
  client_kwargs_[std::string(OpenAIKey::BASE_URL)] =
      args_.base_url.value_or(std::string(OPENAI_DEFAULT_URL));
  client_kwargs_[std::string(OpenAIKey::TIMEOUT)] =
      retry_config().timeout ? Json(*retry_config().timeout) : Json();
  client_kwargs_[std::string(OpenAIKey::MAX_RETRIES)] = INVOKER_PROPAGATED_MAX_RETRIES;
  // Must stay last: with a persistent configuration this call builds the first client from
  // `client_kwargs_`. The key is passed separately because it was erased from the mapping above.
  register_provider_client(
      client_management::identity_with_secret(client_kwargs_, OpenAIKey::API_KEY, args_.api_key));
}

std::shared_ptr<platform::openai::AsyncOpenAI> OpenAIEMInvoker::create_provider_client() {
  // Works on a copy because `client_kwargs_` serves later clients too, and the next lines may
  // remove an entry.
  Json kwargs = client_kwargs_;
  // `initialize` stores null when the retry policy has no timeout. The key is then dropped, so the
  // options parser sees no entry; a timeout of 30 would pass through as it is.
  if (kwargs[std::string(OpenAIKey::TIMEOUT)].is_null()) {
    kwargs.erase(std::string(OpenAIKey::TIMEOUT));
  }
  auto options = platform::openai::ClientOptions::from_json(kwargs);
  options.api_key = args_.api_key;
  // The HTTP client given with the model arguments takes precedence over the one from the client
  // configuration.
  options.http_client = args_.http_client ? args_.http_client : client_config()->http_client();
  return std::make_shared<platform::openai::AsyncOpenAI>(std::move(options));
}

boost::asio::awaitable<std::vector<Vector>> OpenAIEMInvoker::_invoke(
    const std::vector<FormattedContent>& content, const Json& hyperparameters) {
  const std::vector<std::string_view> texts = internal::texts_of(content, class_name());
  const std::string model = model_name().value_or("");
  // The lambda captures `texts`, `model` and `hyperparameters` by reference. Awaiting it here
  // keeps this coroutine's frame alive until the request ends; handing it off without awaiting
  // would leave those references dangling.
  co_return co_await with_client(
      [&](ProviderClient& client) -> boost::asio::awaitable<std::vector<Vector>> {
        platform::openai::Embeddings embeddings(client->transport());
        const platform::openai::RequestOptions options;
        co_return co_await embeddings.create(texts, model, hyperparameters, options);
      });
}

}  // namespace morv_inference::em_invoker
