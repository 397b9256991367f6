// The language-model invoker for the OpenAI Responses API, and for any
// endpoint that serves that API under another base URL.
//
//   OpenAIInvokerArgs args;
//   args.api_key = "sk-...";                          // none: OPENAI_API_KEY
//   auto invoker = OpenAILMInvoker::create("gpt-5-nano", std::move(args));
//   LMOutput output = co_await invoker->invoke("Say hello");
//   co_await invoker->release_resources();            // closes a persistent client
//
// The invoker owns its `AsyncOpenAI` client as its `ClientConfig` says: a new
// client per provider call, closed when the call ends on every path (the
// default); one client kept from construction until `release_resources`
// (persistent); or one client per configuration shared by every invoker built
// with it, owned and closed by the configuration's `ClientManager`.
//
// Throws: from `create`, the base invoker's argument errors and, with a
// persistent configuration, the client's own errors (no key found); from a
// call, the base pipeline's translated provider errors.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_inference/lm_invoker/openai_hooks.hpp"
#include "morv_inference/lm_invoker/provider_lm_invoker.hpp"
#include "morv_inference/schema/attachment_store.hpp"
#include "morv_inference/schema/native_tool.hpp"
#include "platform/openai/client.hpp"

namespace morv_inference::lm_invoker {

namespace internal::openai_responses {
struct Translator;
}  // namespace internal::openai_responses

// The OpenAI-only arguments of `OpenAILMInvoker`; the rest are the base's.
struct OpenAIInvokerArgs {
  std::optional<std::string> api_key;   // none: OPENAI_API_KEY
  std::optional<std::string> base_url;  // none: the OpenAI service
  morv_core::Json model_kwargs = morv_core::Json::object();
  // The "http_client" entry of the model keyword arguments: it replaces the
  // client configuration's HTTP client and stays the caller's to close.
  std::shared_ptr<platform::http::HttpClient> http_client;
  // Deprecated: pass `NativeTool::image_generation()` among the tools.
  bool image_generation = false;
  // Deprecated: pass `NativeTool::data_store(...)` among the tools.
  std::vector<schema::AttachmentStore> data_stores;
  std::vector<OutputHooks> output_hooks;
  std::vector<StreamingHooks> streaming_hooks;
};

extern template class ProviderLMInvoker<platform::openai::AsyncOpenAI,
                                        internal::openai_responses::Translator>;

class OpenAILMInvoker : public ProviderLMInvoker<platform::openai::AsyncOpenAI,
                                                 internal::openai_responses::Translator> {
 public:
  static std::shared_ptr<OpenAILMInvoker> create(std::string model_name,
                                                 OpenAIInvokerArgs args = {},
                                                 LMInvokerOptions options = {});
  // The builder's form: "model_name", "api_key", "base_url", "model_kwargs"
  // (JSON, or a `morv_core::Kwargs` object that may hold an "http_client"),
  // "image_generation", "data_stores", "output_hooks", "streaming_hooks" and
  // the base's argument names; any other name raises TypeError.
  static std::shared_ptr<BaseLMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "OpenAILMInvoker"; }

  // "base_url", "timeout", "max_retries" and the model keyword arguments the
  // client is built with; the key is kept apart, never in a mapping.
  const morv_core::Json& client_kwargs() const noexcept { return client_kwargs_; }

  // Deprecated: pass `NativeTool::data_store(...)` among the tools. Replaces
  // every data-store tool with one made from `data_stores` (none for an empty
  // list), with a warning; a store of another provider raises ValueError and
  // leaves the invoker as it was.
  void set_data_stores(std::vector<schema::AttachmentStore> data_stores);
  const std::vector<schema::AttachmentStore>& data_stores() const noexcept {
    return args_.data_stores;
  }
  bool image_generation() const noexcept { return args_.image_generation; }

  const std::set<schema::AttachmentType>& _supported_attachments() const override;
  const std::set<schema::AttachmentType>& _supported_url_attachments() const override;
  const std::set<schema::NativeToolType>& _supported_native_tools() const override;

 protected:
  OpenAILMInvoker(schema::ModelId model_id, OpenAIInvokerArgs args, LMInvokerOptions options);
  void initialize() override;
  std::shared_ptr<Client> create_client() override;
  std::optional<std::string_view> _missing_key_variable() const override;

  // The caller's hooks and the MCP credentials of the configured tools.
  internal::TranslatorContext _translator_context() const override;
  // Reasoning items of one id that end up side by side go out as one.
  morv_core::Json _format_messages(const std::vector<Message>& messages) const override;
  // The writer leaves reasoning, which `_format_messages` merges, to the tree.
  const std::type_info& _request_steps_class() const override;
  boost::asio::awaitable<std::int64_t> _count_input_tokens(morv_core::Json messages,
                                                           const morv_core::Json& config) override;
  void _build_config() override;
  // The deprecated image-generation switch and data stores as native tools.
  void _handle_deprecated_features();
  std::unique_ptr<operations::BatchOperations> _create_batch() override;
  std::unique_ptr<operations::DataStoreOperations> _create_data_store() override;
  std::unique_ptr<operations::FileOperations> _create_file() override;

 private:
  OpenAIInvokerArgs args_;
  morv_core::Json client_kwargs_ = morv_core::Json::object();
  std::vector<schema::McpConnectorAuth> mcp_auth_;
};

}  // namespace morv_inference::lm_invoker
