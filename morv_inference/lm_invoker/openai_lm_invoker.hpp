// The OpenAI Responses API as the OpenAI invokers speak it.
//
//   namespace responses = morv_inference::lm_invoker::openai_responses;
//   auto [messages, system] = responses::handle_system_message(std::move(input));
//   RequestConfig config = responses::build_config(tools, native_tools, schema, thinking);
//   config.body.update(system);                       // lowest precedence first
//   LMOutput output = co_await responses::invoke(client, "gpt-5-nano",
//                                                responses::format_messages(messages), config,
//                                                streamer, /*stream=*/true, options);
//
// Request side: messages become Responses input items (system text as
// "instructions"), function tools, native tools and a strict JSON-schema
// output format become the "tools", "text", "reasoning" and "include" entries,
// every body member in the order the service documents. MCP connector
// credentials stay out of the stored configuration: each request resolves
// them into its own copy of the body, so a refreshed token is used the next
// time and no credential object is ever sent.
//
// Response side: a complete response (or the one a stream's terminal event
// carries) becomes an `LMOutput` of texts or structured output, generated
// images, tool calls, reasoning, MCP calls, code-interpreter results,
// citations, token usage and finish details, in the response's item order.
// A stream emits block events (response, thinking, code) and activity events
// through the streamer while it runs.
//
// Throws: `morv_core::ValueError` for a data store of another provider; the
// embedded provider error (`::morv_inference::utils::OpenAIEmbeddedError`) for a failed
// response or an error event; "openai.APIConnectionError" when a stream ends
// before its terminal event; JSON and record validation errors of malformed
// items, unchanged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/tool.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/schema/config.hpp"
#include "morv_inference/schema/lm_output.hpp"
#include "morv_inference/schema/message.hpp"
#include "morv_inference/schema/native_tool.hpp"
#include "morv_inference/schema/type_alias.hpp"
#include "morv_inference/utils/openai.hpp"

namespace platform::openai {
class AsyncOpenAI;
class EventStream;
class ServerEvent;
}  // namespace platform::openai

namespace morv_inference::schema::attachment {
class URLAttachment;
}

namespace morv_inference::lm_invoker {

// [BETA] Called with each raw output item of a response and the output being built.
using OutputHooks =
    std::function<void(const morv_core::Json& item, ::morv_inference::schema::LMOutput& output)>;
// [BETA] Called with each raw stream event and the streamer.
using StreamingHooks = std::function<boost::asio::awaitable<void>(
    const platform::openai::ServerEvent& event, output_transformer::OutputTransformerChain&)>;

namespace openai_responses {

namespace schema = ::morv_inference::schema;

// The built-in request configuration and the MCP credentials its "tools"
// entries refer to. An "mcp" item with credentials holds, under
// "authorization", a reference {"$mcp_auth": <index into `mcp_auth`>} that
// only a request's own copy of the body replaces with the token.
struct RequestConfig {
  morv_core::Json body = morv_core::Json::object();
  std::vector<schema::McpConnectorAuth> mcp_auth;
};

// ---- request side ----

// A leading system message (when more follow) becomes {"instructions": text};
// a lone one becomes a user message. Empty text gives no "instructions".
std::pair<std::vector<schema::Message>, morv_core::Json> handle_system_message(
    std::vector<schema::Message> messages);
morv_core::Json format_messages(const std::vector<schema::Message>& messages);
morv_core::Json parse_content(const schema::MessageContent& content, schema::MessageRole role);
morv_core::Json parse_text(const std::string& text,
                           schema::MessageRole role = schema::MessageRole::kUser);
morv_core::Json parse_attachment(const schema::attachment::Attachment& attachment);
morv_core::Json parse_url_attachment(const schema::attachment::URLAttachment& attachment);
morv_core::Json parse_tool_call(const schema::ToolCall& tool_call);
morv_core::Json parse_tool_result(const schema::ToolResult& tool_result);
morv_core::Json parse_thinking(const schema::Thinking& thinking);

morv_core::Json format_tool(const morv_core::Tool& tool);
// MCP credentials that are not a plain JSON string are appended to `mcp_auth`
// and referenced from the item.
morv_core::Json format_native_tool(const schema::NativeTool& tool,
                                   std::vector<schema::McpConnectorAuth>& mcp_auth);
// {"format": {"type": "json_schema", "name", "strict": true, "schema"}}; a
// mapping schema is rewritten in place.
morv_core::Json format_response_schema(schema::ResponseSchema& response_schema);
// Every property required, nullable unions collapsed, no extra properties.
morv_core::Json& handle_json_schema_optional_field(morv_core::Json& schema);

// ValueError unless every data store of a data-store tool belongs to OpenAI.
void validate_data_stores(const std::vector<schema::NativeTool>& native_tools);

// "tools", "text", "reasoning", "include", in that order, each when it applies.
RequestConfig build_config(const std::vector<morv_core::Tool>& tools,
                           const std::vector<schema::NativeTool>& native_tools,
                           std::optional<schema::ResponseSchema> response_schema,
                           const schema::ThinkingConfig& thinking);

// The body of one request: "model", "input", "stream" (when given), then the
// configuration entries, with the MCP credentials resolved into this copy and
// "mcp_connector_auth_kwargs" dropped. A configuration entry named like one
// of the leading members raises `morv_core::TypeError`.
boost::asio::awaitable<morv_core::Json> build_request_body(const std::string& model,
                                                           const morv_core::Json& input,
                                                           std::optional<bool> stream,
                                                           const RequestConfig& config);

// ---- response side ----

struct ParseOptions {
  std::optional<schema::ResponseSchema> response_schema;
  bool has_function_tools = false;
  bool thinking_enabled = false;
  std::vector<OutputHooks> output_hooks;
  std::vector<StreamingHooks> streaming_hooks;
};

// Null when absent, never an error.
const morv_core::Json& get_value(const morv_core::Json& object, std::string_view key);
void raise_for_embedded_error(const morv_core::Json& response);
::morv_inference::utils::OpenAIEmbeddedError build_embedded_error(const morv_core::Json& error);

void process_texts(const morv_core::Json& item, schema::LMOutput& output,
                   const ParseOptions& options);
void process_attachments(const morv_core::Json& item, schema::LMOutput& output);
void process_tool_calls(const morv_core::Json& item, schema::LMOutput& output,
                        const ParseOptions& options);
void process_thinkings(const morv_core::Json& item, schema::LMOutput& output,
                       const ParseOptions& options);
void process_mcp_calls(const morv_core::Json& item, schema::LMOutput& output);
void process_code_exec_results(const morv_core::Json& item, schema::LMOutput& output);
void process_citations(const morv_core::Json& item, schema::LMOutput& output);
void process_analytics(const morv_core::Json& response, schema::LMOutput& output);
void process_output_components(const morv_core::Json& response, schema::LMOutput& output,
                               const ParseOptions& options);
schema::LMOutput process_standard_output(const morv_core::Json& response,
                                         const ParseOptions& options);

boost::asio::awaitable<void> process_stream_activity(
    const morv_core::Json& item, output_transformer::OutputTransformerChain& streamer);
boost::asio::awaitable<schema::LMOutput> process_streaming_output(
    platform::openai::EventStream& events, output_transformer::OutputTransformerChain& streamer,
    const ParseOptions& options);

// ---- the calls ----

boost::asio::awaitable<schema::LMOutput> invoke(
    platform::openai::AsyncOpenAI& client, const std::string& model, const morv_core::Json& input,
    const RequestConfig& config, output_transformer::OutputTransformerChain& streamer, bool stream,
    const ParseOptions& options);
// The configuration less "include" goes to the token count.
boost::asio::awaitable<std::int64_t> count_input_tokens(platform::openai::AsyncOpenAI& client,
                                                        const std::string& model,
                                                        const morv_core::Json& input,
                                                        const RequestConfig& config);

}  // namespace openai_responses
}  // namespace morv_inference::lm_invoker

// ---- the invoker ----

namespace morv_inference::lm_invoker {

// The OpenAI-only arguments of `OpenAILMInvoker`; the rest are the base's.
struct OpenAIInvokerArgs {
  std::optional<std::string> api_key;   // none: OPENAI_API_KEY
  std::optional<std::string> base_url;  // none: the OpenAI service
  morv_core::Json model_kwargs = morv_core::Json::object();
  std::vector<OutputHooks> output_hooks;
  std::vector<StreamingHooks> streaming_hooks;
};

// The language-model invoker for the OpenAI Responses API and any endpoint
// that serves it under another base URL.
//
//   auto invoker = OpenAILMInvoker::create("gpt-5-nano");
//   LMOutput output = co_await invoker->invoke("Say hello");
//
// A persistent client configuration keeps one client until
// `release_resources`; the default makes a client per call.
class OpenAILMInvoker : public BaseLMInvoker {
 public:
  static std::shared_ptr<OpenAILMInvoker> create(std::string model_name,
                                                 OpenAIInvokerArgs args = {},
                                                 LMInvokerOptions options = {});
  // The builder's form: "model_name", "api_key", "base_url", "model_kwargs"
  // and the base's argument names.
  static std::shared_ptr<BaseLMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "OpenAILMInvoker"; }

  const morv_core::Json& client_kwargs() const noexcept { return client_kwargs_; }
  boost::asio::awaitable<void> release_resources() override;

  const std::set<schema::AttachmentType>& _supported_attachments() const override;
  const std::set<schema::AttachmentType>& _supported_url_attachments() const override;
  const std::set<schema::NativeToolType>& _supported_native_tools() const override;

 protected:
  OpenAILMInvoker(schema::ModelId model_id, OpenAIInvokerArgs args, LMInvokerOptions options);
  void initialize() override;

  boost::asio::awaitable<LMOutput> _invoke(morv_core::Json messages, const morv_core::Json& config,
                                           OutputTransformerChain* streamer, bool stream) override;
  boost::asio::awaitable<std::int64_t> _count_input_tokens(morv_core::Json messages,
                                                           const morv_core::Json& config) override;
  morv_core::Json _format_messages(const std::vector<Message>& messages) const override;
  std::pair<std::vector<Message>, morv_core::Json> _handle_system_message(
      std::vector<Message> messages) const override;
  void _build_config() override;
  bool _supports_client_config() const override { return true; }

  morv_core::Json _parse_attachment(const schema::attachment::Attachment& content) const override;
  morv_core::Json _parse_url_attachment(
      const schema::attachment::URLAttachment& content) const override;
  morv_core::Json _parse_tool_call(const schema::ToolCall& content) const override;
  morv_core::Json _parse_tool_result(const schema::ToolResult& content) const override;
  morv_core::Json _parse_thinking(const schema::Thinking& content) const override;
  morv_core::Json _parse_text(const std::string& content,
                              const morv_core::Json& kwargs) const override;

 private:
  std::shared_ptr<platform::openai::AsyncOpenAI> _create_client() const;
  boost::asio::awaitable<std::shared_ptr<platform::openai::AsyncOpenAI>> client_for_call();
  openai_responses::ParseOptions parse_options() const;

  OpenAIInvokerArgs args_;
  morv_core::Json client_kwargs_ = morv_core::Json::object();
  std::vector<schema::McpConnectorAuth> mcp_auth_;
  std::shared_ptr<platform::openai::AsyncOpenAI> client_;
};

}  // namespace morv_inference::lm_invoker
