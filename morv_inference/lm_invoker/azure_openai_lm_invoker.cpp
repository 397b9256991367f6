/*
 * Builds an OpenAI Responses invoker that talks to an Azure endpoint. Both ways in meet in
 * `create`: `from_kwargs` unpacks the builder's named arguments and calls it, and `create`
 * resolves the key, checks the endpoint, and fills the model id and the OpenAI arguments. The
 * deployment name takes the place of the model name, and the endpoint serves both as the model's
 * path and as the client's base URL. Once the object is built, this code adds nothing to the
 * request path.
 */
#include "morv_inference/lm_invoker/azure_openai_lm_invoker.hpp"

#include "morv_core/errors.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/internal/invoker_kwargs.hpp"
#include "morv_inference/utils/build_invoker.hpp"

namespace morv_inference::lm_invoker {

namespace {

// The given key when non-empty, else AZURE_OPENAI_API_KEY.
morv_core::SecretString resolve_api_key(const std::optional<std::string>& api_key) {
  return morv_inference::internal::required_key(
      api_key ? std::optional(morv_core::SecretString(*api_key)) : std::nullopt,
      "AZURE_OPENAI_API_KEY");
}

// The endpoint must end with "/openai/v1", exactly.
void validate_endpoint(std::string_view endpoint, std::string_view class_name) {
  if (!endpoint.ends_with(AZURE_OPENAI_URL_SUFFIX)) {
    throw exceptions::ProviderInvalidArgsError(
        exceptions::ErrorArgs{.message = "The Azure OpenAI endpoint must end with '" +
                                         std::string(AZURE_OPENAI_URL_SUFFIX) + "'. Received: '" +
                                         std::string(endpoint) + "'.",
                              .class_name = std::string(class_name)});
  }
}

constexpr std::string_view kAzureKwargNames[] = {
    "azure_endpoint",    "azure_deployment",        "api_key",
    "model_kwargs",      "default_hyperparameters", "tools",
    "response_schema",   "output_analytics",        "retry_config",
    "thinking",          "input_transformers",      "output_transformers",
    "input_transformer", "output_transformer",      "client_config",
    "content_policy"};

}  // namespace

std::shared_ptr<AzureOpenAILMInvoker> AzureOpenAILMInvoker::create(
    std::string azure_endpoint, std::string azure_deployment, std::optional<std::string> api_key,
    morv_core::Json model_kwargs, LMInvokerOptions options) {
  // The key is checked before the endpoint, and both before anything else.
  auto key = resolve_api_key(api_key);
  validate_endpoint(azure_endpoint, "AzureOpenAILMInvoker");
  schema::ModelId model_id;
  model_id.provider = schema::ModelProvider::kAzureOpenAI;
  model_id.name = std::move(azure_deployment);
  // The endpoint is copied here because it is moved into `args.base_url` below; moving it at this
  // point would leave the client with an unspecified URL.
  model_id.path = azure_endpoint;
  OpenAIInvokerArgs args;
  args.api_key = key.reveal();
  args.base_url = std::move(azure_endpoint);
  args.model_kwargs =
      morv_inference::internal::model_kwargs_mapping(model_kwargs, "AzureOpenAILMInvoker");
  return initialized(std::shared_ptr<AzureOpenAILMInvoker>(
      new AzureOpenAILMInvoker(std::move(model_id), std::move(args), std::move(options))));
}

std::shared_ptr<BaseLMInvoker> AzureOpenAILMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  morv_core::from_kwargs(kwargs, "AzureOpenAILMInvoker.__init__", kAzureKwargNames);
  auto text = [&kwargs](std::string_view name) {
    return morv_inference::internal::text_kwarg(kwargs, name, "AzureOpenAILMInvoker");
  };
  auto endpoint = text("azure_endpoint");
  auto deployment = text("azure_deployment");
  if (!endpoint || !deployment) {
    // With both arguments absent the endpoint is the one named, so the caller hears about the
    // deployment only after supplying it. The dereferences in the final call rely on control not
    // passing this point with either value unset.
    morv_inference::internal::throw_missing_argument(
        "AzureOpenAILMInvoker", endpoint ? "azure_deployment" : "azure_endpoint");
  }
  morv_core::Json model_kwargs =
      morv_inference::internal::model_kwargs_kwarg(kwargs, "AzureOpenAILMInvoker");
  // Stays unset when the caller gave no key, which is what lets `create` turn to the environment
  // variable.
  std::optional<std::string> api_key;
  if (auto key =
          morv_inference::internal::secret_text_kwarg(kwargs, "api_key", "AzureOpenAILMInvoker")) {
    api_key = key->reveal();
  }
  return create(std::move(*endpoint), std::move(*deployment), std::move(api_key),
                std::move(model_kwargs), LMInvokerOptions::from_kwargs(kwargs));
}

}  // namespace morv_inference::lm_invoker
