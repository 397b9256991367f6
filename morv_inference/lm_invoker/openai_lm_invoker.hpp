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
#include <utility>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_inference/client_management/hooked_client.hpp"
#include "morv_inference/client_management/persistent_client_mixin.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/openai_hooks.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/schema/attachment_store.hpp"
#include "morv_inference/schema/config.hpp"
#include "morv_inference/schema/enums.hpp"
#include "morv_inference/schema/lm_output.hpp"
#include "morv_inference/schema/message.hpp"
#include "morv_inference/schema/model_id.hpp"
#include "morv_inference/schema/native_tool.hpp"
#include "morv_inference/schema/type_alias.hpp"
#include "platform/openai/client.hpp"

namespace morv_inference::lm_invoker {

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

using OpenAIClient = client_management::HookedClient<platform::openai::AsyncOpenAI>;

class OpenAILMInvoker : protected client_management::PersistentClientMixin<OpenAIClient>,
                        public BaseLMInvoker {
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

  // The retained client of a persistent configuration: the live one, or null
  // after `release_resources` until the next call builds another.
  // RuntimeError in ephemeral mode.
  std::shared_ptr<platform::openai::AsyncOpenAI> client() const { return retained_client(); }

  // Closes the invoker's own persistent client; a client that a
  // `ClientManager` tracks, or one around the caller's HTTP client, stays open.
  boost::asio::awaitable<void> release_resources() override {
    return PersistentClientMixin::release_resources();
  }

  const std::set<schema::AttachmentType>& _supported_attachments() const override;
  const std::set<schema::AttachmentType>& _supported_url_attachments() const override;
  const std::set<schema::NativeToolType>& _supported_native_tools() const override;

 protected:
  OpenAILMInvoker(schema::ModelId model_id, OpenAIInvokerArgs args, LMInvokerOptions options);
  void initialize() override;
  std::shared_ptr<OpenAIClient> create_client() override;

  boost::asio::awaitable<LMOutput> _invoke(morv_core::Json messages, const morv_core::Json& config,
                                           OutputTransformerChain* streamer, bool stream) override;
  boost::asio::awaitable<std::int64_t> _count_input_tokens(morv_core::Json messages,
                                                           const morv_core::Json& config) override;
  morv_core::Json _format_messages(const std::vector<Message>& messages) const override;
  std::pair<std::vector<Message>, morv_core::Json> _handle_system_message(
      std::vector<Message> messages) const override;
  void _build_config() override;
  // The deprecated image-generation switch and data stores as native tools.
  void _handle_deprecated_features();
  bool _supports_client_config() const override { return true; }
  std::unique_ptr<operations::BatchOperations> _create_batch() override;
  std::unique_ptr<operations::DataStoreOperations> _create_data_store() override;
  std::unique_ptr<operations::FileOperations> _create_file() override;

  morv_core::Json _parse_attachment(const schema::attachment::Attachment& content) const override;
  morv_core::Json _parse_url_attachment(
      const schema::attachment::URLAttachment& content) const override;
  morv_core::Json _parse_tool_call(const schema::ToolCall& content) const override;
  morv_core::Json _parse_tool_result(const schema::ToolResult& content) const override;
  morv_core::Json _parse_thinking(const schema::Thinking& content) const override;
  morv_core::Json _parse_text(const std::string& content,
                              const morv_core::Json& kwargs) const override;

 private:
  OpenAIInvokerArgs args_;
  morv_core::Json client_kwargs_ = morv_core::Json::object();
  std::vector<schema::McpConnectorAuth> mcp_auth_;
};

}  // namespace morv_inference::lm_invoker
