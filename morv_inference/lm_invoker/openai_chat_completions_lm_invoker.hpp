// The language-model invoker for the OpenAI Chat Completions API: OpenAI and
// every server that accepts the same requests (hosted services such as Groq
// or Together AI, self-hosted vLLM, llama.cpp or Ollama).
//
//   OpenAIChatCompletionsArgs args;
//   args.base_url = "http://localhost:8000/v1";       // none: the OpenAI service
//   args.api_key = morv_core::SecretString("local");   // none: OPENAI_API_KEY
//   auto invoker = OpenAIChatCompletionsLMInvoker::create("qwen3-8b", args);
//   LMOutput output = co_await invoker->invoke("Say hello");
//
// Text, structured output (a strict "json_schema" response format), tool
// calls, reasoning text ("reasoning_content" or "reasoning"), refusals, token
// usage and finish details come back in one `LMOutput`; a streamed call emits
// response and thinking block events on the way. The client follows the
// invoker's `ClientConfig`: a client per call by default, or one kept until
// `release_resources` (shared through a `ClientManager` when one is set).
//
// The DeepSeek, OpenRouter, SEA-LION and Snowflake invokers derive from this
// class: they give the protected constructor their own client settings and
// replace the hooks they need.
//
// Throws: `morv_core::TypeError` for a `model_kwargs` that is not a mapping
// and for unknown builder arguments; the base invoker's errors for its
// arguments; at call time the provider errors as the base invoker's retry
// policy translates them, including an error a provider embeds in an
// otherwise successful response.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_inference/client_management/hooked_client.hpp"
#include "morv_inference/client_management/persistent_client_mixin.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/mixin/streaming_buffer_mixin.hpp"

namespace platform::openai {
class AsyncOpenAI;
class ChatCompletionChunk;
class ChatCompletionStream;
struct ChunkChoice;
}  // namespace platform::openai

namespace morv_inference::lm_invoker::internal::openai_chat_completions {
struct ResponseView;
class ToolCallAssembler;
}  // namespace morv_inference::lm_invoker::internal::openai_chat_completions

namespace morv_inference::lm_invoker::internal {
struct TranslatorContext;
}  // namespace morv_inference::lm_invoker::internal

namespace morv_inference::lm_invoker {

// The Chat Completions arguments of `OpenAIChatCompletionsLMInvoker`; the
// rest are the base invoker's.
struct OpenAIChatCompletionsArgs {
  // None: OPENAI_API_KEY. Empty: a server that needs no key; none is sent.
  std::optional<morv_core::SecretString> api_key;
  std::optional<std::string> base_url;
  // Further client arguments ("default_headers", "organization", ...).
  morv_core::Json model_kwargs;
  bool include_raw_response = false;
};

using OpenAIChatClient = client_management::HookedClient<platform::openai::AsyncOpenAI>;

class OpenAIChatCompletionsLMInvoker
    : protected client_management::PersistentClientMixin<OpenAIChatClient>,
      public BaseLMInvoker,
      public mixin::StreamingBufferMixin {
 public:
  static std::shared_ptr<OpenAIChatCompletionsLMInvoker> create(std::string model_name,
                                                                OpenAIChatCompletionsArgs args = {},
                                                                LMInvokerOptions options = {});
  // The builder's form: "model_name", "api_key", "base_url", "model_kwargs",
  // "include_raw_response" and the base's argument names.
  static std::shared_ptr<BaseLMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "OpenAIChatCompletionsLMInvoker"; }

  // The client arguments and connection identity: "api_key" (a digest, never
  // the key), "base_url", "timeout", "max_retries" and the caller's extra
  // client arguments.
  const morv_core::Json& client_kwargs() const noexcept { return client_kwargs_; }
  bool include_raw_response() const noexcept { return args_.include_raw_response; }

  // The kept client (persistent mode only; RuntimeError otherwise).
  using PersistentClientMixin::client;
  boost::asio::awaitable<void> release_resources() override {
    return PersistentClientMixin::release_resources();
  }

  const std::set<schema::AttachmentType>& _supported_attachments() const override;
  const std::set<schema::AttachmentType>& _supported_url_attachments() const override;

 protected:
  OpenAIChatCompletionsLMInvoker(schema::ModelId model_id, OpenAIChatCompletionsArgs args,
                                 LMInvokerOptions options);
  void initialize() override;

  // TypeError for a builder argument that is neither one of `own_names` nor
  // a base argument outside `refused_base_names`.
  static void check_kwarg_names(const morv_core::Kwargs& kwargs, std::string_view class_name,
                                std::initializer_list<std::string_view> own_names,
                                std::initializer_list<std::string_view> refused_base_names = {});
  // The key given, else the variable's value; ValueError "If `api_key` is not
  // provided, the `<variable>` environment variable must be set." when both
  // are absent or empty.
  static morv_core::SecretString resolve_api_key(
      const std::optional<morv_core::SecretString>& api_key, std::string_view variable);
  // The builder's reading of "model_name" (required), "api_key" and
  // "model_kwargs".
  static std::string model_name_kwarg(const morv_core::Kwargs& kwargs, std::string_view class_name);

  std::string _get_otel_provider_name() const override;
  bool _supports_client_config() const override { return true; }
  std::shared_ptr<OpenAIChatClient> create_client() override;
  // The variable that must supply the key of a client `create_client` would
  // build now, when no key is found anywhere; none when the client can be
  // built. A class that builds its clients otherwise answers for them.
  virtual std::optional<std::string_view> _missing_key_variable() const;

  void _build_config() override;
  boost::asio::awaitable<LMOutput> _invoke(morv_core::Json messages, const morv_core::Json& config,
                                           OutputTransformerChain* streamer, bool stream) override;
  // The call with its body written straight to text, when this object's
  // class is `_request_steps_class()` and the writer knows every message and
  // setting; a whole answer also needs the answer steps kept and no raw
  // response. Nothing otherwise: the tree's path runs.
  std::optional<boost::asio::awaitable<LMOutput>> _invoke_direct(
      const std::vector<Message>& messages, const morv_core::Json& config,
      OutputTransformerChain* streamer, bool stream) override;
  // The class whose request steps (the message and content hooks above and
  // `_invoke`'s arguments) this object's class keeps, as
  // `_answer_steps_class` names it for the answer steps. Any other subclass
  // builds every request through its steps. A subclass that keeps every
  // step may name itself.
  virtual const std::type_info& _request_steps_class() const;
  morv_core::Json _format_messages(const std::vector<Message>& messages) const override;
  morv_core::Json _parse_attachment(const schema::attachment::Attachment& content) const override;
  morv_core::Json _parse_url_attachment(
      const schema::attachment::URLAttachment& content) const override;
  morv_core::Json _parse_tool_call(const schema::ToolCall& content) const override;
  morv_core::Json _parse_tool_result(const schema::ToolResult& content) const override;
  morv_core::Json _parse_thinking(const schema::Thinking& content) const override;
  morv_core::Json _parse_text(const std::string& content,
                              const morv_core::Json& kwargs) const override;

  // --- parsing hooks -------------------------------------------------------
  LMOutput _process_standard_output(const morv_core::Json& response) const;
  boost::asio::awaitable<LMOutput> _process_streaming_output(
      platform::openai::ChatCompletionStream& chunks, OutputTransformerChain& streamer,
      morv_core::Json* raw_chunks);
  virtual void _process_thinking(const morv_core::Json& message, LMOutput& output) const;
  virtual void _process_text(const morv_core::Json& message, LMOutput& output) const;
  // What the translator reads of this invoker, the context every translator takes.
  internal::TranslatorContext translator_context() const;
  virtual void _process_tool_call(const morv_core::Json& message, LMOutput& output) const;
  virtual std::optional<std::string> _extract_thinking_content(
      const platform::openai::ChunkChoice& delta) const;
  // The same with the chunk that holds `delta`, for gateways whose reasoning
  // travels in members the chunk reader does not take (`chunk.json()`).
  virtual std::optional<std::string> _extract_chunk_thinking_content(
      const platform::openai::ChatCompletionChunk& chunk,
      const platform::openai::ChunkChoice& delta) const;
  // Does nothing here; OpenRouter adds its annotations as citations.
  virtual void _process_citations(const internal::openai_chat_completions::ResponseView& response,
                                  LMOutput& output) const;
  virtual void _process_analytics(const internal::openai_chat_completions::ResponseView& response,
                                  LMOutput& output) const;
  // The class whose answer steps (the five above) this object's class keeps.
  // A whole answer is read straight from its text, with no JSON tree, only
  // when that is the object's own class; any other subclass (one that
  // replaces a step, or derives from one that does) reads every answer
  // through its steps. A subclass that keeps every step may name itself.
  virtual const std::type_info& _answer_steps_class() const;

  const OpenAIChatCompletionsArgs& args() const noexcept { return args_; }

 private:
  // `internal::throw_missing_call_key` when this call must build a client
  // and `_missing_key_variable` names a variable.
  void require_call_key() const;
  // Sends a body the writer wrote through `with_client`, and reads or
  // streams its answer.
  boost::asio::awaitable<LMOutput> invoke_written(std::string body,
                                                  OutputTransformerChain* streamer, bool stream);
  // The same on `client`; `held` (null inside `with_client`) keeps a ready
  // client alive for the call.
  boost::asio::awaitable<LMOutput> exchange_written(std::shared_ptr<OpenAIChatClient> held,
                                                    OpenAIChatClient& client, std::string body,
                                                    OutputTransformerChain* streamer, bool stream);
  // A streamed answer's output, with its raw chunks kept when asked for.
  boost::asio::awaitable<LMOutput> read_stream(platform::openai::ChatCompletionStream& chunks,
                                               OutputTransformerChain* streamer);
  boost::asio::awaitable<void> process_thinking_delta(
      const platform::openai::ChatCompletionChunk& chunk,
      const platform::openai::ChunkChoice& delta, schema::StreamBuffer& buffer, LMOutput& output,
      OutputTransformerChain& streamer);

  OpenAIChatCompletionsArgs args_;
  morv_core::Json client_kwargs_ = morv_core::Json::object();
};

}  // namespace morv_inference::lm_invoker
