// The abstract language-model invoker: one call pipeline for every provider.
//
// `BaseLMInvoker` owns construction, reconfiguration, input processing, the
// model-call span, attempts under the retry policy, streaming through a fresh
// output-transformer chain per attempt, and the automatic tool loop. A
// provider class supplies `_invoke` (the provider call) and `_format_messages`
// (its wire format) and may replace the hooks listed in the class body.
//
//   class MyInvoker : public BaseLMInvoker {
//    public:
//     static std::shared_ptr<MyInvoker> create(ModelId id, LMInvokerOptions options = {}) {
//       return initialized(
//           std::shared_ptr<MyInvoker>(new MyInvoker(std::move(id), std::move(options))));
//     }
//     std::string class_name() const override { return "MyInvoker"; }
//    protected:
//     using BaseLMInvoker::BaseLMInvoker;
//     Json _format_messages(const std::vector<Message>& messages) const override;
//     awaitable<LMOutput> _invoke(Json messages, const Json& config,
//                                 OutputTransformerChain* streamer, bool stream) override;
//   };
//
//   auto invoker = MyInvoker::create(ModelId::from_string("openai/gpt-5-nano"));
//   InvokeOptions options{.event_emitter = emitter};  // streams; see invoke_options.hpp
//   LMOutput out = co_await invoker->invoke(std::string("Hello"), std::move(options));
//
// A provider built from keyword arguments (the builder's table) reads the base
// arguments with `LMInvokerOptions::from_kwargs` and checks the names it takes
// itself. A provider that owns its client through
// `client_management::PersistentClientMixin` returns true from
// `_supports_client_config` and hands `release_resources` over to the mixin.
// A provider that can be copied (request processors copy invokers) implements
// `_clone_object` with its copy constructor.
//
// Construction is two-phase: the constructor only stores its arguments, and
// `initialize()` (run by `initialized`) performs the construction steps in
// order, ending with the provider's `_build_config`. A step's error propagates
// from `create` and no invoker is returned.
//
// Errors: `morv_core::ValueError` for invalid messages, schemas, tools and
// arguments (fixed messages), `morv_core::TypeError` for a bad `thinking`,
// and the library's translated errors for failed provider calls.
//
// The `_`-prefixed steps and hooks are protected: a provider calls and
// replaces them; a test reaches them through a subclass that republishes the
// ones it checks (`using BaseLMInvoker::_process_input;`).
//
// The members are defined by job: construction, configuration and the base
// hooks in lm_invoker.cpp; under internal/, the message checks in
// message_checks.cpp, the message-list operations in message_operations.cpp,
// the schema rewrite in json_schema_rewrite.cpp and the call pipeline in
// invoke_pipeline.cpp; the keyword arguments in lm_invoker_options.cpp.
//
// An invoker is used from one event loop; several invocations may run at the
// same time because a call keeps its state in its own frame. Keep the invoker
// alive (it is shared) while a call runs: `invoke` holds a reference itself.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "morv_core/capture.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/retry.hpp"
#include "morv_core/tool.hpp"
#include "morv_inference/input_transformer/input_transformer_config.hpp"
#include "morv_inference/lm_invoker/invoke_options.hpp"
#include "morv_inference/lm_invoker/lm_invoker_options.hpp"
#include "morv_inference/output_transformer/output_transformer_config.hpp"
#include "morv_inference/schema/config.hpp"
#include "morv_inference/schema/context_window.hpp"
#include "morv_inference/schema/enums.hpp"
#include "morv_inference/schema/lm_input.hpp"
#include "morv_inference/schema/lm_output.hpp"
#include "morv_inference/schema/message.hpp"
#include "morv_inference/schema/model_id.hpp"
#include "morv_inference/schema/native_tool.hpp"
#include "morv_inference/schema/type_alias.hpp"

namespace platform::otel {
class Span;
}  // namespace platform::otel
namespace morv_inference::output_transformer {
class OutputTransformerChain;
}  // namespace morv_inference::output_transformer
namespace morv_inference::observability {
class LMSpanAttributeSetter;
class LMTraceContext;
class LMStreamTraceState;
}  // namespace morv_inference::observability
namespace morv_inference::schema::content_policy {
class ContentPolicy;
}  // namespace morv_inference::schema::content_policy
namespace morv_inference::schema::attachment {
class Attachment;
class URLAttachment;
}  // namespace morv_inference::schema::attachment
namespace morv_inference::exceptions::error_extractor {
class BaseErrorExtractor;
}  // namespace morv_inference::exceptions::error_extractor

namespace morv_inference::lm_invoker {

namespace internal {
struct InvokerPeer;
}  // namespace internal

namespace operations {
class BatchOperations;
class DataStoreOperations;
class FileOperations;
class PromptOperations;
class SkillOperations;
}  // namespace operations

// JSON-schema keys used when schemas are rewritten for strict providers.
struct Key {
  static constexpr std::string_view ADDITIONAL_PROPERTIES = "additionalProperties";
  static constexpr std::string_view ANY_OF = "anyOf";
  static constexpr std::string_view DATA_TYPE = "data_type";
  static constexpr std::string_view DATA_VALUE = "data_value";
  static constexpr std::string_view DEFAULT = "default";
  static constexpr std::string_view ID = "id";
  static constexpr std::string_view PROPERTIES = "properties";
  static constexpr std::string_view REQUIRED = "required";
  static constexpr std::string_view TITLE = "title";
  static constexpr std::string_view TYPE = "type";
};

struct InputType {
  static constexpr std::string_view NULL_ = "null";
};

struct OutputType {
  // The usage-status value that marks an output's token usage as rejected.
  static constexpr std::string_view INVALID = "invalid";
};

// The content kinds that only one role may carry, searched in this order.
enum class ContentKind { kThinking, kToolCall, kToolResult };
struct ContentRole {
  ContentKind kind;
  std::string_view name;
  schema::MessageRole role;
};
extern const std::vector<ContentRole>& CONTENT_ROLES;

class BaseLMInvoker : public std::enable_shared_from_this<BaseLMInvoker> {
 public:
  using Message = schema::Message;
  using LMOutput = schema::LMOutput;
  using OutputTransformerChain = output_transformer::OutputTransformerChain;

  virtual ~BaseLMInvoker();
  BaseLMInvoker& operator=(const BaseLMInvoker&) = delete;

  // The concrete class's name: loggers, error translation and messages use it.
  virtual std::string class_name() const = 0;

  // A copy with the same configuration and namespaces of its own (a prompt
  // builder attached to this invoker stays attached to the copy). Needs the
  // provider's `_clone_object`.
  std::shared_ptr<BaseLMInvoker> clone() const;

  // --- configuration ---------------------------------------------------------
  std::string model_id() const;
  std::string model_provider() const;
  std::optional<std::string> model_name() const;
  // The parsed id; request processors and components print it in their logs.
  const schema::ModelId& _model_id() const noexcept { return model_id_; }

  const morv_core::Json& default_config() const noexcept { return default_config_; }
  const std::vector<morv_core::Tool>& tools() const noexcept { return tools_; }
  const std::vector<schema::NativeTool>& native_tools() const noexcept { return native_tools_; }
  const std::optional<schema::ResponseSchema>& response_schema() const noexcept {
    return response_schema_;
  }
  const schema::ThinkingConfig& thinking() const noexcept { return thinking_; }
  const morv_core::RetryConfig& retry_config() const noexcept { return retry_config_; }
  const std::shared_ptr<const schema::ClientConfig>& client_config() const noexcept {
    return client_config_;
  }
  const std::shared_ptr<const schema::content_policy::ContentPolicy>& content_policy()
      const noexcept {
    return content_policy_;
  }
  const std::vector<input_transformer::InputTransformerConfig>& input_transformers()
      const noexcept {
    return input_transformers_;
  }
  const std::vector<output_transformer::OutputTransformerConfig>& output_transformers()
      const noexcept {
    return output_transformers_;
  }
  // Always none; kept for callers of the deprecated argument.
  std::optional<bool> output_analytics() const noexcept { return std::nullopt; }

  // Each of the five setters succeeds whole or leaves the invoker unchanged.
  virtual void set_tools(std::optional<std::vector<schema::LMTool>> tools);
  void clear_tools();
  virtual void set_response_schema(std::optional<schema::ResponseSchema> response_schema);
  void clear_response_schema();

  // --- operation namespaces (created on first access, once per invoker) -----
  operations::BatchOperations& batch();
  operations::DataStoreOperations& data_store();
  operations::FileOperations& file();
  operations::PromptOperations& prompt();
  operations::SkillOperations& skill();

  // --- calls -------------------------------------------------------------------
  // The public call; what each option switches on is told in
  // invoke_options.hpp (an emitter streams, tools run when `max_calls` > 1).
  // ValueError "`max_calls` cannot be lower than 1." before anything else.
  boost::asio::awaitable<LMOutput> invoke(schema::LMInput messages, InvokeOptions options = {});
  // The same call with the options in their positional order.
  boost::asio::awaitable<LMOutput> invoke(
      schema::LMInput messages, std::optional<morv_core::Json> hyperparameters,
      std::optional<morv_core::EventEmitter> event_emitter = std::nullopt, int max_calls = 1,
      std::optional<morv_core::Json> trace_attributes = std::nullopt,
      std::optional<TraceConfig> trace_config = std::nullopt);

  boost::asio::awaitable<schema::ContextWindow> get_context_window();
  boost::asio::awaitable<std::int64_t> count_input_tokens(schema::LMInput messages);

  // Releases what the invoker holds (a persistent client); it stays usable.
  virtual boost::asio::awaitable<void> release_resources();

 protected:
  BaseLMInvoker(schema::ModelId model_id, LMInvokerOptions options = {});
  // Copies configuration; namespaces and the logger are made afresh.
  BaseLMInvoker(const BaseLMInvoker& other);

  // Runs the construction steps; an override calls the base first.
  virtual void initialize();
  template <class T>
  static std::shared_ptr<T> initialized(std::shared_ptr<T> invoker) {
    static_cast<BaseLMInvoker&>(*invoker).initialize();
    return invoker;
  }

  // A new object of the concrete class copied from this one (through its copy
  // constructor). The base raises NotImplementedError naming the class.
  virtual std::shared_ptr<BaseLMInvoker> _clone_object() const;

  // --- state the pipeline reads ------------------------------------------------------
  const std::map<std::string, morv_core::Tool>& _tool_dict() const noexcept { return tool_dict_; }
  const morv_core::Json& _builtin_config() const noexcept { return builtin_config_; }
  const exceptions::error_extractor::BaseErrorExtractor& _error_extractor() const;
  const observability::LMSpanAttributeSetter& _span_setter() const;

  // --- class-level declarations (a provider overrides what it accepts) ---------
  virtual const std::set<schema::AttachmentType>& _supported_attachments() const;
  virtual const std::set<schema::AttachmentType>& _supported_url_attachments() const;
  virtual const std::set<schema::NativeToolType>& _supported_native_tools() const;
  virtual bool _supports_assistant_attachments() const;
  virtual const morv_core::Json& _required_config() const;
  virtual const morv_core::Json& _default_config() const;

  // --- checks --------------------------------------------------------------------
  // Null passes, a record class passes, a mapping must be a draft 2020-12
  // schema ("Invalid response schema: ..."); anything else is a ValueError.
  static void _validate_response_schema(const std::optional<schema::ResponseSchema>& schema);
  static void _validate_response_schema(const morv_core::Json& schema);
  void _validate_messages(const std::vector<Message>& messages) const;
  void _validate_message(const Message& message) const;
  void _validate_message_content(schema::MessageRole role,
                                 const schema::MessageContent& content) const;
  static void _validate_content_role(schema::MessageRole role, std::string_view content_type,
                                     const std::set<schema::MessageRole>& allowed_roles);
  void _validate_attachment(const schema::attachment::Attachment& content) const;

  // --- message-list operations -------------------------------------------------
  static std::optional<std::string> _get_system_message(const schema::LMInput& messages);
  static std::optional<std::string> _get_system_message(const std::vector<Message>& messages);
  std::pair<std::vector<Message>, std::optional<std::string>> _separate_system_message(
      const std::vector<Message>& messages) const;
  // The same for a list the caller gives up: its messages move, not copy.
  std::pair<std::vector<Message>, std::optional<std::string>> _separate_system_message(
      std::vector<Message>&& messages) const;
  // A mapping, or the response schema's record; TypeError for anything else.
  schema::LMOutputData _extract_structured_output(const morv_core::Json& structured_output) const;
  Message _build_tool_call_message(const LMOutput& lm_output) const;
  static std::vector<Message> _merge_adjacent_tool_result_messages(
      const std::vector<Message>& messages);

  // --- JSON schema helpers ---------------------------------------------------------
  // Makes every top-level property required (`internal::require_all_properties`).
  static morv_core::Json& _handle_json_schema_optional_field(morv_core::Json& schema);
  // KeyError for a schema without "title".
  static morv_core::Tool _create_response_schema_tool(
      const schema::ResponseSchema& response_schema);
  bool _has_native_tool(schema::NativeToolType tool_type) const;

  // The pipeline's steps, for providers that run a part of it themselves.
  std::pair<std::vector<Message>, morv_core::Json> _process_input(
      schema::LMInput messages, const std::optional<morv_core::Json>& config) const;
  std::vector<Message> _apply_content_policy(std::vector<Message> messages) const;
  std::vector<Message> _apply_attachment_context(std::vector<Message> messages) const;
  boost::asio::awaitable<Message> _invoke_tool(schema::ToolCall tool_call) const;

  // The invoker's logger, named after its concrete class.
  const morv_core::Logger& _logger() const;

  // --- hooks -----------------------------------------------------------------------
  // The provider call: formatted messages, the runtime configuration, the
  // attempt's chain when streaming (else null) and whether to stream.
  virtual boost::asio::awaitable<LMOutput> _invoke(morv_core::Json messages,
                                                   const morv_core::Json& config,
                                                   OutputTransformerChain* streamer,
                                                   bool stream) = 0;
  // The provider call with its request written straight to text, for a
  // class whose request steps that writer reproduces. Nothing when the tree
  // path (`_format_messages`, then `_invoke`) must run: by default, for a
  // subclass that replaces a request step, and for a shape the writer leaves
  // to the tree. It writes while `messages` and `config` live; the awaitable
  // owns what it sends.
  virtual std::optional<boost::asio::awaitable<LMOutput>> _invoke_direct(
      const std::vector<Message>& messages, const morv_core::Json& config,
      OutputTransformerChain* streamer, bool stream);
  // The provider's wire form of the messages (a JSON array, usually).
  virtual morv_core::Json _format_messages(const std::vector<Message>& messages) const = 0;
  virtual boost::asio::awaitable<std::vector<Message>> _prepare_messages(
      std::vector<Message> messages);
  virtual std::pair<std::vector<Message>, morv_core::Json> _handle_system_message(
      std::vector<Message> messages) const;
  virtual void _build_config();
  virtual std::string _get_otel_provider_name() const;
  virtual boost::asio::awaitable<schema::ContextWindow> _get_context_window();
  virtual boost::asio::awaitable<std::int64_t> _count_input_tokens(morv_core::Json messages,
                                                                   const morv_core::Json& config);
  // True for a class that owns its provider client through
  // `client_management::PersistentClientMixin` and so honours `client_config`.
  virtual bool _supports_client_config() const;
  // Namespace factories, called once on first access.
  virtual std::unique_ptr<operations::BatchOperations> _create_batch();
  virtual std::unique_ptr<operations::DataStoreOperations> _create_data_store();
  virtual std::unique_ptr<operations::FileOperations> _create_file();
  virtual std::unique_ptr<operations::SkillOperations> _create_skill();

  // Content dispatch for `_format_messages`: URL attachment, attachment, tool
  // call, tool result, thinking, else text (with `kwargs`).
  morv_core::Json _parse_content(const schema::MessageContent& content,
                                 const morv_core::Json& kwargs = morv_core::Json::object()) const;
  virtual morv_core::Json _parse_attachment(const schema::attachment::Attachment& content) const;
  virtual morv_core::Json _parse_url_attachment(
      const schema::attachment::URLAttachment& content) const;
  virtual morv_core::Json _parse_tool_call(const schema::ToolCall& content) const;
  virtual morv_core::Json _parse_tool_result(const schema::ToolResult& content) const;
  virtual morv_core::Json _parse_thinking(const schema::Thinking& content) const;
  virtual morv_core::Json _parse_text(const std::string& content,
                                      const morv_core::Json& kwargs) const;

  // Construction steps, reachable for providers that rebuild a part.
  static schema::ThinkingConfig _normalize_thinking_config(const ThinkingArg& thinking);
  void _handle_deprecated_io_transformers(const std::optional<InputTransformerArg>& input,
                                          const std::optional<OutputTransformerArg>& output);
  void _build_tools(const std::vector<schema::LMTool>& tools);
  static morv_core::RetryConfig _build_retry_config(
      const std::optional<RetryConfigArg>& retry_config);
  static std::shared_ptr<const schema::content_policy::ContentPolicy> _build_content_policy(
      const std::optional<ContentPolicyArg>& content_policy);

  // The client span of one model call, started with its request attributes.
  platform::otel::Span _build_invoke_span(bool stream,
                                          const morv_core::Json& trace_attributes) const;
  // One model call inside its span, retried; one attempt. The arguments are
  // the caller's, who awaits the call.
  boost::asio::awaitable<LMOutput> _invoke_with_span(
      const std::vector<Message>& messages, const morv_core::Json& config,
      const std::optional<morv_core::EventEmitter>& event_emitter,
      const std::shared_ptr<const observability::LMTraceContext>& trace_context);
  boost::asio::awaitable<LMOutput> _invoke_single(
      std::vector<Message> messages, const morv_core::Json& config,
      std::optional<morv_core::EventEmitter> event_emitter,
      std::shared_ptr<observability::LMStreamTraceState> stream_trace);

  // Configuration that providers read and may extend (`native_tools_`) or
  // rewrite (`builtin_config_` in `_build_config`).
  schema::ModelId model_id_;
  morv_core::Json default_config_ = morv_core::Json::object();
  std::vector<morv_core::Tool> tools_;
  std::vector<schema::NativeTool> native_tools_;
  std::map<std::string, morv_core::Tool> tool_dict_;
  std::optional<schema::ResponseSchema> response_schema_;
  schema::ThinkingConfig thinking_;
  morv_core::RetryConfig retry_config_;
  std::shared_ptr<const schema::ClientConfig> client_config_;
  std::shared_ptr<const schema::content_policy::ContentPolicy> content_policy_;
  std::vector<input_transformer::InputTransformerConfig> input_transformers_;
  std::vector<output_transformer::OutputTransformerConfig> output_transformers_;
  morv_core::Json builtin_config_ = morv_core::Json::object();

 private:
  // Hands the steps a translator's free functions need to them (internal/).
  friend struct internal::InvokerPeer;
  struct Namespaces;

  void log_output(const LMOutput& output) const;
  // The coroutines behind the public calls, which are plain functions that
  // hold the invoker from the moment of the call.
  boost::asio::awaitable<LMOutput> run_invoke(std::shared_ptr<BaseLMInvoker> keep_alive,
                                              schema::LMInput messages, InvokeOptions options);
  boost::asio::awaitable<std::int64_t> run_count_input_tokens(
      std::shared_ptr<BaseLMInvoker> keep_alive, schema::LMInput messages);
  // The tool loop after a first output with tool calls: runs them, calls the
  // model again with their results, until no call is asked or `max_calls`
  // calls were made. The arguments are `run_invoke`'s, who awaits it.
  boost::asio::awaitable<void> run_tool_loop(
      LMOutput& output, std::vector<Message>& messages, const morv_core::Json& config,
      const InvokeOptions& options,
      const std::shared_ptr<const observability::LMTraceContext>& trace_context);

  // Arguments held between construction and `initialize()`.
  std::unique_ptr<LMInvokerOptions> pending_options_;
  std::shared_ptr<const exceptions::error_extractor::BaseErrorExtractor> error_extractor_;
  std::shared_ptr<const observability::LMSpanAttributeSetter> span_setter_;
  mutable std::optional<morv_core::Logger> logger_instance_;
  std::unique_ptr<Namespaces> namespaces_;
};

}  // namespace morv_inference::lm_invoker
