/*
 * Sends decision questions through OpenRouter by reusing `ZuduDoreDMInvoker` and changing three
 * things: the endpoint given to its constructor, a routing preference added to the built-in
 * configuration, and the shape of the hyperparameters on each call. Client creation, question
 * conversion and answer reading are inherited. `provider_config_` is filled once at construction
 * and read by `_build_config`, so it has to be set before that step runs.
 */
#include "morv_inference/dm_invoker/openrouter_dm_invoker.hpp"

#include "morv_inference/dm_invoker/wire/openrouter.hpp"
#include "morv_inference/internal/kwarg_reader.hpp"
#include "morv_inference/utils/build_invoker.hpp"
#include "morv_inference/utils/openrouter.hpp"

namespace morv_inference::dm_invoker {

using morv_core::Json;
using OpenRouterKey = wire::openrouter::Key;

namespace {

constexpr std::string_view kOpenRouterClassName = "OpenRouterDMInvoker";
// The names of the ZuduDore invoker plus "provider", which `from_kwargs` below reads itself.
constexpr std::string_view kOpenRouterKwargNames[] = {
    "model_name",   "api_key",       "provider",    "default_hyperparameters",
    "retry_config", "client_config", "model_kwargs"};

// Moves three members out of `args` and leaves `provider` alone. The reference matters: the base
// is constructed before `provider_config_`, whose initializer still reads `args.provider` from the
// same object.
ZuduDoreDMInvokerArgs client_args(OpenRouterDMInvokerArgs& args) {
  return ZuduDoreDMInvokerArgs{std::move(args.api_key), std::move(args.model_kwargs),
                               std::move(args.http_client)};
}

}  // namespace

std::shared_ptr<OpenRouterDMInvoker> OpenRouterDMInvoker::create(std::string model_name,
                                                                 OpenRouterDMInvokerArgs args,
                                                                 DMInvokerOptions options) {
  schema::ModelId model_id;
  // The same provider value is repeated in the `Endpoint` that the constructor builds, so the two
  // have to be changed together.
  model_id.provider = schema::ModelProvider::kOpenRouter;
  model_id.name = std::move(model_name);
  return initialized(std::shared_ptr<OpenRouterDMInvoker>(
      new OpenRouterDMInvoker(std::move(model_id), std::move(args), std::move(options))));
}

std::shared_ptr<BaseDMInvoker> OpenRouterDMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  morv_core::from_kwargs(kwargs, "OpenRouterDMInvoker.__init__", kOpenRouterKwargNames);
  OpenRouterDMInvokerArgs args;
  std::string model_name =
      morv_inference::internal::required_model_name(kwargs, kOpenRouterClassName);
  if (auto given =
          morv_inference::internal::secret_text_kwarg(kwargs, "api_key", kOpenRouterClassName)) {
    args.api_key = given->reveal();
  }
  // When the keyword yields nothing, `args.provider` keeps its default null, which means no
  // routing preference.
  if (auto provider = morv_inference::internal::routing_preference_kwarg(kwargs, "provider",
                                                                         kOpenRouterClassName)) {
    args.provider = std::move(*provider);
  }
  morv_inference::internal::ModelKwargs model_kwargs =
      morv_inference::internal::read_model_kwargs(kwargs, kOpenRouterClassName);
  args.model_kwargs = std::move(model_kwargs.json);
  args.http_client = std::move(model_kwargs.http_client);
  return create(std::move(model_name), std::move(args), DMInvokerOptions::from_kwargs(kwargs));
}

// The routing preference is normalised before the base's construction steps,
// whose last one, `_build_config`, reads it.
OpenRouterDMInvoker::OpenRouterDMInvoker(schema::ModelId model_id, OpenRouterDMInvokerArgs args,
                                         DMInvokerOptions options)
    : ZuduDoreDMInvoker(std::move(model_id), client_args(args), std::move(options),
                        Endpoint{schema::ModelProvider::kOpenRouter, OPENROUTER_API_KEY_ENV_VAR,
                                 ZUDUDORE_OPENROUTER_BASE_URL}),
      provider_config_(utils::build_openrouter_provider_config(args.provider)) {}

// The base builds its configuration first, so the routing entry is written on top of it and not
// overwritten by it. A null preference adds no "provider" entry at all.
void OpenRouterDMInvoker::_build_config() {
  ZuduDoreDMInvoker::_build_config();
  if (!provider_config_.is_null()) {
    _builtin_config_mut()[std::string(OpenRouterKey::PROVIDER)] = provider_config_;
  }
}

boost::asio::awaitable<schema::DMOutput> OpenRouterDMInvoker::_invoke(
    const schema::DMInput& dm_input) {
  const Json options = dm_input.hyperparameters.value_or(Json::object());
  // The input is const and belongs to the caller, so the options are rewrapped in a copy. State
  // and questions go on unchanged.
  schema::DMInput routed = dm_input;
  // Hyperparameters {"temperature": 0.2} become {"extra_body": {"temperature": 0.2}}. Absent or
  // empty ones become {"extra_body": null}, so the argument is present either way.
  routed.hyperparameters = Json{{std::string(OpenRouterKey::EXTRA_BODY),
                                 options.is_object() && !options.empty() ? options : Json()}};
  // `routed` lives in this coroutine's frame and the base takes it by reference. Awaiting here
  // keeps the frame alive until the base has finished; returning the base's awaitable directly
  // would leave that reference dangling.
  co_return co_await ZuduDoreDMInvoker::_invoke(routed);
}

}  // namespace morv_inference::dm_invoker
