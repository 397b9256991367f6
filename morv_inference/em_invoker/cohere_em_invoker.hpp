// The embedding invoker for Cohere's embed models, through its version-2
// embed endpoint.
//
//   CohereEMInvokerArgs args;
//   args.api_key = morv_core::SecretString("co-...");   // none: COHERE_API_KEY
//   args.input_type = "search_query";                 // default "search_document"
//   auto invoker = CohereEMInvoker::create("embed-v4.0", args);
//   std::vector<EMContent> inputs = {"first", image};
//   auto vectors = co_await invoker->invoke_many(inputs);
//
// Every request carries the invoker's input type, whatever the call's
// hyperparameters say. Models whose names end with "v3.0" or "v4.0" take
// images (inline data URLs); a list mixing texts and images goes as one
// request of texts and one of images, and each vector returns to its item's
// place. The client follows the `ClientConfig` (`ProviderEMInvoker`), with
// the retry policy's time limit; `base_url` points it at a Cohere-compatible
// endpoint (a local stand-in). Without `truncation_config` or a "truncate"
// hyperparameter every attempt logs the deprecation of the service's silent
// truncation.
//
// Throws from `create`: ValueError "If `api_key` is not provided, the
// `COHERE_API_KEY` environment variable must be set."; ValueError for an
// input type that is no `CohereInputType` value; TypeError for a
// `model_kwargs` entry "api_key" or an option the client does not take. From
// a call: "The '<model>' model does not support attachments." for an image on
// a text-only model, raised inside the provider call before any request (an
// `InvokerRuntimeError` on the span and to the caller).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_inference/em_invoker/provider_em_invoker.hpp"
#include "platform/cohere/client.hpp"

namespace morv_inference::em_invoker {

// The model-name endings of the models that embed images.
inline constexpr std::string_view MULTIMODAL_MODEL_VERSION[] = {"v3.0", "v4.0"};

struct CohereEMInvokerArgs {
  std::optional<morv_core::SecretString> api_key = {};
  std::optional<std::string> base_url = {};
  morv_core::Json model_kwargs = morv_core::Json::object();
  // A `CohereInputType` value.
  std::string input_type = "search_document";
};

class CohereEMInvoker : public ProviderEMInvoker<platform::cohere::AsyncClientV2> {
 public:
  static std::shared_ptr<CohereEMInvoker> create(std::string model_name,
                                                 CohereEMInvokerArgs args = {},
                                                 EMInvokerOptions options = {});
  // "model_name", "api_key", "base_url", "model_kwargs", "input_type" and the
  // base's option names.
  static std::shared_ptr<CohereEMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "CohereEMInvoker"; }

  const std::string& input_type() const noexcept { return args_.input_type; }
  bool is_multimodal() const noexcept { return is_multimodal_; }

  const std::set<schema::AttachmentType>& _supported_attachments() const override;
  morv_core::Json _format_hyperparameters(morv_core::Json hyperparameters,
                                          bool is_list_input) const override;
  morv_core::Json _parse_attachment(const schema::attachment::Attachment& content) const override;

 protected:
  CohereEMInvoker(schema::ModelId model_id, CohereEMInvokerArgs args, EMInvokerOptions options);
  void initialize() override;
  std::shared_ptr<platform::cohere::AsyncClientV2> create_provider_client() override;
  boost::asio::awaitable<std::vector<Vector>> _invoke(
      const std::vector<FormattedContent>& content,
      const morv_core::Json& hyperparameters) override;

 private:
  CohereEMInvokerArgs args_;
  bool is_multimodal_ = false;
  platform::cohere::ClientV2Options client_options_;
};

}  // namespace morv_inference::em_invoker
