// The language-model invoker for Google models: Gemini Developer API (an API
// key) or Vertex AI (a service account).
//
//   auto invoker = GoogleLMInvoker::create("gemini-2.5-flash");   // GOOGLE_API_KEY
//   LMOutput output = co_await invoker->invoke("Say hello");
//
//   GoogleInvokerArgs vertex{.credentials_path = "key.json", .project_id = "my-project"};
//   auto pro = GoogleLMInvoker::create("gemini-3.1-pro-preview", std::move(vertex));
//
// It sends one generate-content request per attempt (streamed with an event
// emitter): function tools, code execution, Google Search and file search in
// one Tool, structured output as a JSON schema, thinking with its thoughts,
// image generation on "-image" models, YouTube, URI, uploaded and inline
// parts; function calls carry their thought signatures back in `data`. Inputs
// of 100 MB or more have their inline attachments uploaded to the files
// service first (Gemini Developer API only), at most `max_concurrency` at
// once. It also reports the context window and counts input tokens.
//
// Thinking: a model whose name holds "-pro" must think. `thinking` left out
// (here or in the builder's keywords) means "enabled" for such a model and
// "disabled" for others; `LMInvokerOptions::thinking` counts only when it is
// not its default `false`. The client's lifecycle follows the invoker's
// `ClientConfig`: a client per call (the default), one kept client, or one
// shared through a `ClientManager`.
//
// `model_kwargs` go to the Gen AI client ("base_url", "api_key", "vertexai",
// "project", "location", "credentials"); "http_options" is always replaced by
// the retry configuration's timeout in milliseconds.
//
// Throws `morv_core::ValueError` for thinking disabled on a "-pro" model,
// more than one credential, automatic upload with Vertex AI, a response schema
// with tools, a data store of another provider, image generation on a model
// without "-image"; `morv_core::TypeError` for a bad `thinking` or an unknown
// client argument; `exceptions::FileOperationError` for a failed upload; the
// library's translated provider errors from the calls.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_inference/lm_invoker/provider_lm_invoker.hpp"
#include "morv_inference/lm_invoker/wire/google.hpp"
#include "morv_inference/schema/attachment_store.hpp"
#include "morv_inference/schema/config.hpp"
#include "platform/google_genai/client.hpp"

namespace platform::google_genai {
class ServiceAccountTokenSource;
}  // namespace platform::google_genai

namespace morv_inference::lm_invoker {

namespace internal::google {
struct Translator;
}  // namespace internal::google

// The Google-only arguments of `GoogleLMInvoker`; the rest are the base's.
struct GoogleInvokerArgs {
  std::optional<morv_core::SecretString> api_key = std::nullopt;
  std::optional<std::string> credentials_path = std::nullopt;
  std::optional<morv_core::Json> credentials_info = std::nullopt;
  std::optional<std::string> project_id = std::nullopt;
  std::string location = "us-central1";
  morv_core::Json model_kwargs = morv_core::Json::object();
  std::optional<ThinkingArg> thinking = std::nullopt;
  // Deprecated: pass `NativeTool::data_store` in the tools.
  std::optional<std::vector<schema::AttachmentStore>> data_stores = std::nullopt;
  std::optional<std::variant<bool, schema::AutoUploadConfig>> auto_upload = std::nullopt;
  // How often an uploaded file's state is read until it is ACTIVE.
  std::chrono::milliseconds upload_status_interval{1000};
};

extern template class ProviderLMInvoker<platform::google_genai::Client,
                                        internal::google::Translator>;

class GoogleLMInvoker
    : public ProviderLMInvoker<platform::google_genai::Client, internal::google::Translator> {
 public:
  static std::shared_ptr<GoogleLMInvoker> create(std::string model_name,
                                                 GoogleInvokerArgs args = {},
                                                 LMInvokerOptions options = {});
  // The builder's form: "model_name", "api_key", "credentials_path",
  // "credentials_info", "project_id", "location", "model_kwargs", "thinking",
  // "data_stores", "auto_upload" and the base's argument names; TypeError for
  // any other name.
  static std::shared_ptr<BaseLMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "GoogleLMInvoker"; }

  // The Gen AI client's arguments: the model keyword arguments, then
  // "http_options", then the credentials ("api_key" masked; a service
  // account by its e-mail address).
  const morv_core::Json& client_params() const noexcept { return client_params_; }
  bool is_vertex() const;
  bool image_generation() const noexcept { return image_generation_model_; }
  const schema::AutoUploadConfig& auto_upload() const noexcept { return auto_upload_; }
  const std::vector<schema::AttachmentStore>& data_stores() const noexcept { return data_stores_; }
  // Deprecated: replaces the data stores and every data-store native tool.
  void set_data_stores(std::vector<schema::AttachmentStore> data_stores);

  const std::set<schema::AttachmentType>& _supported_attachments() const override;
  const std::set<schema::AttachmentType>& _supported_url_attachments() const override;
  const std::set<schema::NativeToolType>& _supported_native_tools() const override;
  bool _supports_assistant_attachments() const override { return true; }
  const morv_core::Json& _default_config() const override;

 protected:
  GoogleLMInvoker(schema::ModelId model_id, GoogleInvokerArgs args, LMInvokerOptions options);
  void initialize() override;

  internal::TranslatorContext _translator_context() const override;
  // This class replaces no step the request writer follows: its message
  // preparation runs before the writer, its context only adds to the base's.
  const std::type_info& _request_steps_class() const override;
  boost::asio::awaitable<std::vector<Message>> _prepare_messages(
      std::vector<Message> messages) override;
  boost::asio::awaitable<std::int64_t> _count_input_tokens(morv_core::Json messages,
                                                           const morv_core::Json& config) override;
  boost::asio::awaitable<schema::ContextWindow> _get_context_window() override;
  void _build_config() override;
  std::string _get_otel_provider_name() const override;
  std::shared_ptr<Client> create_client() override;
  std::unique_ptr<operations::BatchOperations> _create_batch() override;
  std::unique_ptr<operations::DataStoreOperations> _create_data_store() override;
  std::unique_ptr<operations::FileOperations> _create_file() override;

 private:
  static schema::ThinkingConfig resolve_thinking(const std::string& model_name,
                                                 const std::optional<ThinkingArg>& thinking);
  void build_client_params();

  GoogleInvokerArgs args_;
  bool image_generation_model_ = false;
  // An image-generation native tool is configured (after the last build).
  bool image_generation_tool_ = false;
  std::vector<schema::AttachmentStore> data_stores_;
  morv_core::Json client_params_ = morv_core::Json::object();
  schema::AutoUploadConfig auto_upload_;
  // What every client is built with; the credentials stay out of `client_params_`.
  platform::google_genai::ClientOptions client_options_;
  // One token source for every client of a Vertex AI invoker, so that a
  // client per call does not mean a token exchange per call.
  std::shared_ptr<platform::google_genai::ServiceAccountTokenSource> token_source_;
};

}  // namespace morv_inference::lm_invoker
