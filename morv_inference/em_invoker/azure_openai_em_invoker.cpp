/*
 * Builds the embedding invoker for an Azure OpenAI deployment by translating Azure's arguments
 * into those of the OpenAI invoker it derives from. Keyword arguments pass through from_kwargs,
 * which checks their names and presence and then hands over to create, so both ways of building
 * share the same key and endpoint checks. No request logic lives here; the inherited code sends
 * the calls.
 */
#include "morv_inference/em_invoker/azure_openai_em_invoker.hpp"

#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/em_invoker/internal/em_kwargs.hpp"
#include "morv_inference/exceptions/exceptions.hpp"

namespace morv_inference::em_invoker {

std::shared_ptr<AzureOpenAIEMInvoker> AzureOpenAIEMInvoker::create(std::string azure_endpoint,
                                                                   std::string azure_deployment,
                                                                   AzureOpenAIEMInvokerArgs args,
                                                                   EMInvokerOptions options) {
  morv_core::SecretString key = required_key(args.api_key, "AZURE_OPENAI_API_KEY");
  // The match is exact and at the very end, so an endpoint ending in "/openai/v1/" is refused for
  // its trailing slash.
  if (!azure_endpoint.ends_with(AZURE_OPENAI_URL_SUFFIX)) {
    throw exceptions::ProviderInvalidArgsError(
        {.message = "The Azure OpenAI endpoint must end with " +
                    morv_core::py_repr_str(AZURE_OPENAI_URL_SUFFIX) +
                    ". Received: " + morv_core::py_repr_str(azure_endpoint) + ".",
         .class_name = "AzureOpenAIEMInvoker"});
  }
  OpenAIEMInvokerArgs openai;
  openai.api_key = std::move(key);
  // Copied, not moved, because the same endpoint is still needed for the model id below.
  openai.base_url = azure_endpoint;
  openai.model_kwargs = std::move(args.model_kwargs);
  openai.http_client = std::move(args.http_client);
  schema::ModelId model_id{schema::ModelProvider::kAzureOpenAI, std::move(azure_deployment),
                           std::move(azure_endpoint)};
  return init(std::shared_ptr<AzureOpenAIEMInvoker>(
      new AzureOpenAIEMInvoker(std::move(model_id), std::move(openai), std::move(options))));
}

std::shared_ptr<AzureOpenAIEMInvoker> AzureOpenAIEMInvoker::from_kwargs(
    const morv_core::Kwargs& kwargs) {
  static const std::vector<std::string_view> names =
      internal::argument_names({"azure_endpoint", "azure_deployment", "api_key", "model_kwargs"});
  constexpr std::string_view kClass = "AzureOpenAIEMInvoker";
  // Names are checked before any value is read, so a misspelt "azure_endpoint" is reported as an
  // unknown name and not as a missing argument.
  morv_core::from_kwargs(kwargs, "AzureOpenAIEMInvoker.__init__", names);
  auto endpoint = internal::text_kwarg(kwargs, "azure_endpoint", kClass);
  if (!endpoint) {
    internal::throw_missing_argument(kClass, "azure_endpoint");
  }
  auto deployment = internal::text_kwarg(kwargs, "azure_deployment", kClass);
  if (!deployment) {
    internal::throw_missing_argument(kClass, "azure_deployment");
  }
  AzureOpenAIEMInvokerArgs args;
  args.api_key = internal::secret_text_kwarg(kwargs, "api_key", kClass);
  // One "model_kwargs" argument yields two results: the JSON options and the HTTP client, which
  // the arguments carry apart.
  auto model_kwargs = internal::read_model_kwargs(kwargs, kClass);
  args.model_kwargs = std::move(model_kwargs.json);
  args.http_client = std::move(model_kwargs.http_client);
  return create(std::move(*endpoint), std::move(*deployment), std::move(args),
                EMInvokerOptions::from_kwargs(kwargs));
}

}  // namespace morv_inference::em_invoker
