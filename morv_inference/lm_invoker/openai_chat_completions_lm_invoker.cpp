/*
 * Sends a model call to a Chat Completions endpoint and turns the whole answer or the chunk stream
 * into an `LMOutput`. `initialize` settles the client arguments once, and client creation and
 * telemetry naming read them later. Requests go out by two routes: `_invoke` builds a JSON tree,
 * while `_invoke_direct` writes the body as text and returns nullopt when it does not apply. Both
 * routes read streams through `read_stream`, and the choice between them depends on the object's
 * exact class, so that a subclass's own processing steps are not bypassed.
 */
#include "morv_inference/lm_invoker/openai_chat_completions_lm_invoker.hpp"

#include <algorithm>
#include <functional>

#include "morv_core/errors.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/client_management/client_identity.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/invoker_kwargs.hpp"
#include "morv_inference/lm_invoker/internal/openai_chat_completions/output.hpp"
#include "morv_inference/lm_invoker/internal/openai_chat_completions/request.hpp"
#include "morv_inference/lm_invoker/internal/openai_chat_completions/request_text.hpp"
#include "morv_inference/lm_invoker/internal/openai_chat_completions/stream.hpp"
#include "morv_inference/lm_invoker/internal/response_schema.hpp"
#include "morv_inference/lm_invoker/openai_chat_completions_compatible.hpp"
#include "morv_inference/lm_invoker/wire/openai_chat_completions.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/schema/events.hpp"
#include "morv_inference/schema/stream_buffer.hpp"
#include "morv_inference/utils/build_invoker.hpp"
#include "morv_inference/utils/openai.hpp"
#include "platform/openai/chat_completions.hpp"
#include "platform/openai/client.hpp"

namespace morv_inference::lm_invoker {

using morv_inference::internal::optional_member;

namespace chat = internal::openai_chat_completions;
using morv_core::Json;
using schema::LMOutput;
using schema::StreamBufferType;
using ChatKey = wire::openai_chat_completions::Key;

namespace {

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') {
    url.pop_back();
  }
  return url;
}

}  // namespace

// The default URL is filled in first because the model id's path is derived from it. That
// derivation must also come before the URL is moved back into `args`.
std::shared_ptr<OpenAIChatCompletionsLMInvoker> OpenAIChatCompletionsLMInvoker::create(
    std::string model_name, OpenAIChatCompletionsArgs args, LMInvokerOptions options) {
  std::string base_url = args.base_url.value_or(std::string(OPENAI_DEFAULT_URL));
  schema::ModelId model_id;
  model_id.provider = schema::ModelProvider::kOpenAIChatCompletions;
  model_id.name = std::move(model_name);
  model_id.path = utils::get_openai_model_id_path(base_url);
  args.base_url = std::move(base_url);
  return initialized(
      std::shared_ptr<OpenAIChatCompletionsLMInvoker>(new OpenAIChatCompletionsLMInvoker(
          std::move(model_id), std::move(args), std::move(options))));
}

void OpenAIChatCompletionsLMInvoker::check_kwarg_names(
    const morv_core::Kwargs& kwargs, std::string_view class_name,
    std::initializer_list<std::string_view> own_names,
    std::initializer_list<std::string_view> refused_base_names) {
  internal::check_invoker_kwargs(kwargs, class_name, own_names, refused_base_names);
}

morv_core::SecretString OpenAIChatCompletionsLMInvoker::resolve_api_key(
    const std::optional<morv_core::SecretString>& api_key, std::string_view variable) {
  return morv_inference::internal::required_key(api_key, variable);
}

std::string OpenAIChatCompletionsLMInvoker::model_name_kwarg(const morv_core::Kwargs& kwargs,
                                                             std::string_view class_name) {
  return morv_inference::internal::required_model_name(kwargs, class_name);
}

std::shared_ptr<BaseLMInvoker> OpenAIChatCompletionsLMInvoker::from_kwargs(
    const morv_core::Kwargs& kwargs) {
  constexpr std::string_view kName = "OpenAIChatCompletionsLMInvoker";
  // `LMInvokerOptions::from_kwargs` ignores names it does not know, so this check is the place
  // where a misspelled argument can be refused.
  check_kwarg_names(kwargs, kName,
                    {"model_name", "api_key", "base_url", "model_kwargs", "include_raw_response"});
  std::string model_name = model_name_kwarg(kwargs, kName);
  OpenAIChatCompletionsArgs args;
  args.api_key = morv_inference::internal::secret_text_kwarg(kwargs, "api_key", kName);
  args.base_url = morv_inference::internal::text_kwarg(kwargs, "base_url", kName);
  args.model_kwargs = morv_inference::internal::model_kwargs_kwarg(kwargs, kName);
  // The condition tests whether the argument was given, not its value: an explicit false is stored
  // too, and an absent one keeps the default of `args`.
  if (auto raw = morv_inference::internal::bool_kwarg(kwargs, "include_raw_response", kName)) {
    args.include_raw_response = *raw;
  }
  return create(std::move(model_name), std::move(args), LMInvokerOptions::from_kwargs(kwargs));
}

// Only stores the arguments; `client_kwargs_` is not usable until `initialize` has run.
OpenAIChatCompletionsLMInvoker::OpenAIChatCompletionsLMInvoker(schema::ModelId model_id,
                                                               OpenAIChatCompletionsArgs args,
                                                               LMInvokerOptions options)
    : BaseLMInvoker(std::move(model_id), std::move(options)), args_(std::move(args)) {}

// The model kwargs are laid down first and the fixed entries are assigned over them, so a timeout
// or base URL given there loses to the one from `retry_config()` or `args_`. Registration comes
// last because it needs the finished identity.
void OpenAIChatCompletionsLMInvoker::initialize() {
  BaseLMInvoker::initialize();
  morv_core::check_optional_packages("openai", {"openai"});
  client_kwargs_ = morv_inference::internal::model_kwargs_mapping(args_.model_kwargs, class_name());
  // The key's place in the order; the identity holds its digest, never the key.
  client_kwargs_[ChatKey::API_KEY] = nullptr;
  client_kwargs_[ChatKey::BASE_URL] = args_.base_url.value_or(std::string(OPENAI_DEFAULT_URL));
  client_kwargs_[ChatKey::TIMEOUT] = retry_config().timeout.value_or(INVOKER_DEFAULT_TIMEOUT);
  client_kwargs_[ChatKey::MAX_RETRIES] = INVOKER_PROPAGATED_MAX_RETRIES;
  auto config = client_config() ? client_config() : schema::ClientConfig::create();
  client_kwargs_ = client_management::identity_with_secret(std::move(client_kwargs_),
                                                           ChatKey::API_KEY, args_.api_key);
  register_client(std::move(config), client_kwargs_, _model_id());
}

// An empty key is a choice (a server that needs none), not a missing one.
std::optional<std::string_view> OpenAIChatCompletionsLMInvoker::_missing_key_variable() const {
  constexpr std::string_view kVariable = "OPENAI_API_KEY";
  if (args_.api_key || morv_inference::internal::environment_value(kVariable)) {
    return std::nullopt;
  }
  return kVariable;
}

// A client that is already ready needs no key lookup. Otherwise the error names the missing
// variable, and it is raised before `with_client` is entered.
void OpenAIChatCompletionsLMInvoker::require_call_key() const {
  if (ready_client_for_call()) {
    return;
  }
  if (auto variable = _missing_key_variable()) {
    internal::throw_missing_call_key(class_name(), *variable);
  }
}

std::shared_ptr<OpenAIChatClient> OpenAIChatCompletionsLMInvoker::create_client() {
  Json kwargs = client_kwargs_;
  // After `initialize` this entry holds a digest, not a usable key, so it must not reach the
  // client options. The real key comes from `args_` below.
  kwargs.erase(ChatKey::API_KEY);
  auto options = platform::openai::ClientOptions::from_json(kwargs);
  // An empty key is the caller's choice for a server that needs none: no
  // key is sent and none is looked up.
  if (args_.api_key) {
    options.api_key = *args_.api_key;
  }
  // An HTTP client is taken over only if the client config carries one; otherwise the options stay
  // as `from_json` left them.
  if (client_config() && client_config()->http_client()) {
    options.http_client = client_config()->http_client();
  }
  return std::make_shared<OpenAIChatClient>(
      std::make_shared<platform::openai::AsyncOpenAI>(std::move(options)));
}

const std::set<schema::AttachmentType>& OpenAIChatCompletionsLMInvoker::_supported_attachments()
    const {
  static const std::set<schema::AttachmentType> kSupported = {
      schema::AttachmentType::kAudio, schema::AttachmentType::kDocument,
      schema::AttachmentType::kImage, schema::AttachmentType::kVideo};
  return kSupported;
}

// Narrower than the set above: audio and documents are supported as attachments but not as URL
// attachments.
const std::set<schema::AttachmentType>& OpenAIChatCompletionsLMInvoker::_supported_url_attachments()
    const {
  static const std::set<schema::AttachmentType> kSupported = {schema::AttachmentType::kImage,
                                                              schema::AttachmentType::kVideo};
  return kSupported;
}

std::string OpenAIChatCompletionsLMInvoker::_get_otel_provider_name() const {
  if (_model_id().provider != schema::ModelProvider::kOpenAIChatCompletions) {
    return BaseLMInvoker::_get_otel_provider_name();
  }
  const Json& base_url = optional_member(client_kwargs_, ChatKey::BASE_URL);
  // The URL is read as a string below, so a missing or non-text entry has to leave here.
  if (!chat::is_text(base_url)) {
    return BaseLMInvoker::_get_otel_provider_name();
  }
  const std::string url = without_trailing_slashes(base_url.get<std::string>());
  if (url == OPENAI_DEFAULT_URL) {
    return std::string(morv_core::to_string(schema::ModelProvider::kOpenAI));
  }
  for (const auto& [provider, row] : OPENAI_CHAT_COMPLETIONS_COMPATIBLE_PROVIDER_CONFIG) {
    if (without_trailing_slashes(std::string(row.base_url)) == url) {
      return std::string(morv_core::to_string(provider));
    }
  }
  // A server outside the table, such as a self-hosted one, is reported this way and not under the
  // generic provider's name.
  return "unknown";
}

void OpenAIChatCompletionsLMInvoker::_build_config() {
  builtin_config_ = chat::build_config(tools(), response_schema(), thinking());
}

// The layout of the messages is done by the free function, which calls back into this object for
// the content, so the conversion goes through `_parse_content`.
Json OpenAIChatCompletionsLMInvoker::_format_messages(const std::vector<Message>& messages) const {
  return chat::format_messages(
      messages, [this](const schema::MessageContent& content) { return _parse_content(content); });
}

Json OpenAIChatCompletionsLMInvoker::_parse_attachment(
    const schema::attachment::Attachment& content) const {
  return chat::parse_attachment(content);
}
Json OpenAIChatCompletionsLMInvoker::_parse_url_attachment(
    const schema::attachment::URLAttachment& content) const {
  return chat::parse_url_attachment(content);
}
Json OpenAIChatCompletionsLMInvoker::_parse_tool_call(const schema::ToolCall& content) const {
  return chat::parse_tool_call(content);
}
Json OpenAIChatCompletionsLMInvoker::_parse_tool_result(const schema::ToolResult& content) const {
  return chat::parse_tool_result(content);
}
Json OpenAIChatCompletionsLMInvoker::_parse_thinking(const schema::Thinking& content) const {
  return chat::parse_thinking(content);
}
Json OpenAIChatCompletionsLMInvoker::_parse_text(const std::string& content,
                                                 const Json& /*kwargs*/) const {
  return chat::parse_text(content);
}

boost::asio::awaitable<LMOutput> OpenAIChatCompletionsLMInvoker::_invoke(
    Json messages, const Json& config, OutputTransformerChain* streamer, bool stream) {
  auto arguments = chat::build_arguments(model_name().value_or(std::string()), std::move(messages),
                                         stream, config);
  const bool keep_raw = args_.include_raw_response;
  require_call_key();
  // The closure captures this coroutine's locals by reference. That holds because this frame stays
  // suspended in the `co_await` until the closure's work is done.
  co_return co_await with_client([&](OpenAIChatClient& client) -> boost::asio::awaitable<LMOutput> {
    auto& completions = client->chat().completions();
    // `process_answer` reads the body text directly and skips `_process_standard_output` with its
    // steps. It is therefore used only for the exact class named by `_answer_steps_class`, and
    // only when no raw response must be kept.
    if (!stream && !keep_raw && typeid(*this) == _answer_steps_class()) {
      const std::string body = co_await completions.create_answer(std::move(arguments));
      co_return chat::process_answer(body, translator_context(), _logger(), _model_id(),
                                     _tool_dict());
    }
    if (!stream) {
      Json response = co_await completions.create(std::move(arguments));
      LMOutput output = _process_standard_output(response);
      if (keep_raw) {
        // The response is moved only after the output has been read from it; the other order would
        // leave nothing to process.
        output.metadata[ChatKey::RAW_RESPONSE] = std::move(response);
      }
      co_return output;
    }
    auto chunks = co_await completions.create_stream(std::move(arguments));
    co_return co_await read_stream(chunks, streamer);
  });
}

// Returns nullopt to decline the call. A subclass that returns its own type from
// `_request_steps_class` but inherits `_answer_steps_class` gets its streams served here, while
// its whole answers are declined by the second check. Keeping raw data does not rule out a stream,
// since `read_stream` collects the chunks itself.
std::optional<boost::asio::awaitable<LMOutput>> OpenAIChatCompletionsLMInvoker::_invoke_direct(
    const std::vector<Message>& messages, const Json& config, OutputTransformerChain* streamer,
    bool stream) {
  if (typeid(*this) != _request_steps_class()) {
    return std::nullopt;
  }
  // A whole answer read through the steps, or kept raw, needs the tree the
  // transport parses it into.
  if (!stream && (args_.include_raw_response || typeid(*this) != _answer_steps_class())) {
    return std::nullopt;
  }
  const std::optional<std::string>& model = _model_id().name;
  std::optional<std::string> body = chat::write_request(
      model ? std::string_view(*model) : std::string_view(), messages, config, stream);
  if (!body) {
    return std::nullopt;
  }
  // A client ready as it is serves the call without `with_client`'s frames.
  if (std::shared_ptr<OpenAIChatClient> client = ready_client_for_call()) {
    // The reference is taken before the pointer is moved. Function arguments are evaluated in no
    // fixed order, so writing `*client` inside the call could dereference an emptied pointer.
    OpenAIChatClient& ready = *client;
    return exchange_written(std::move(client), ready, std::move(*body), streamer, stream);
  }
  // An asio awaitable starts running only when it is awaited, so a missing key is reported then
  // and not by this call. The body is already written at this point, so `messages` and `config`
  // are no longer needed.
  return invoke_written(std::move(*body), streamer, stream);
}

// A coroutine that owns the body while `with_client` runs: the closure it
// hands over captures by reference (docs/architecture.md, awaited calls).
boost::asio::awaitable<LMOutput> OpenAIChatCompletionsLMInvoker::invoke_written(
    std::string body, OutputTransformerChain* streamer, bool stream) {
  require_call_key();
  co_return co_await with_client([&](OpenAIChatClient& client) {
    return exchange_written(nullptr, client, std::move(body), streamer, stream);
  });
}

// The unnamed first parameter lives in the coroutine frame and keeps a ready client alive for the
// whole exchange. It is null when called under `with_client`, which supplies the client itself.
// The body is taken by value for the same reason, while `streamer` is a plain pointer that must
// outlive the exchange.
boost::asio::awaitable<LMOutput> OpenAIChatCompletionsLMInvoker::exchange_written(
    std::shared_ptr<OpenAIChatClient> /*held*/, OpenAIChatClient& client, std::string body,
    OutputTransformerChain* streamer, bool stream) {
  auto& completions = client->chat().completions();
  if (!stream) {
    const std::string answer = co_await completions.create_answer_text(std::move(body));
    co_return chat::process_answer(answer, translator_context(), _logger(), _model_id(),
                                   _tool_dict());
  }
  auto chunks = co_await completions.create_stream_text(std::move(body));
  co_return co_await read_stream(chunks, streamer);
}

boost::asio::awaitable<LMOutput> OpenAIChatCompletionsLMInvoker::read_stream(
    platform::openai::ChatCompletionStream& chunks, OutputTransformerChain* streamer) {
  const bool keep_raw = args_.include_raw_response;
  // Without a streamer the events go to an empty chain, so the processing code can emit without
  // testing for null.
  OutputTransformerChain silent({});
  Json raw_chunks = Json::array();
  // A null last argument means the chunks are not collected, which saves building their JSON when
  // nobody asked for it.
  LMOutput output = co_await _process_streaming_output(chunks, streamer ? *streamer : silent,
                                                       keep_raw ? &raw_chunks : nullptr);
  if (keep_raw) {
    output.metadata[ChatKey::RAW_RESPONSE] = std::move(raw_chunks);
  }
  co_return output;
}

LMOutput OpenAIChatCompletionsLMInvoker::_process_standard_output(const Json& response) const {
  // The error member is checked before anything is read, so an error answer is not taken for an
  // empty output.
  chat::raise_if_response_error(optional_member(response, ChatKey::ERROR));
  LMOutput output;
  const Json& choices = optional_member(response, "choices");
  if (choices.is_array()) {
    // All choices add to the same output, each in the order thinking, text, tool calls. A choice
    // without a message is skipped, and a response without choices still goes through citations
    // and analytics.
    for (const auto& choice : choices) {
      const Json& message = optional_member(choice, "message");
      if (message.is_null()) {
        continue;
      }
      _process_thinking(message, output);
      _process_text(message, output);
      _process_tool_call(message, output);
    }
  }
  const chat::ResponseView view = chat::view_of(response);
  _process_citations(view, output);
  _process_analytics(view, output);
  // Runs after the loop so that it sees the tool calls of all choices together.
  chat::normalize_output_tool_calls(output, _tool_dict());
  return output;
}

// Text and thinking are emitted as they arrive and also gathered in `buffer`, which becomes an
// output item when the block closes. Tool-call fragments are gathered in `tool_calls` and
// citations in a list of their own; both join the output after the last chunk.
boost::asio::awaitable<LMOutput> OpenAIChatCompletionsLMInvoker::_process_streaming_output(
    platform::openai::ChatCompletionStream& chunks, OutputTransformerChain& streamer,
    Json* raw_chunks) {
  schema::StreamBuffer buffer;
  LMOutput output;
  // Kept apart so that citations do not land between blocks or shift the output positions given to
  // the tool-call assembler. Only `outputs` is carried over at the end.
  LMOutput citations;
  chat::ToolCallAssembler tool_calls;
  chat::ResponseView view;
  for (;;) {
    // Most chunks are buffered already; taking those without suspending
    // saves a chunk the stream's coroutine frames. Each chunk is done with
    // before the next is asked for, so it is read into the last one's
    // storage.
    const platform::openai::ChatCompletionChunk* chunk = chunks.try_next_in_place();
    // The two nulls differ: from `try_next_in_place` it means that no chunk is buffered yet, from
    // the awaited `next_in_place` that the stream has ended.
    if (chunk == nullptr && (chunk = co_await chunks.next_in_place()) == nullptr) {
      break;
    }
    if (raw_chunks) {
      // The JSON has to be taken now, because the next read reuses the chunk's storage.
      raw_chunks->push_back(chunk->json());
    }
    chat::raise_if_response_error(chunk->error);
    streamer.mark_first_chunk();
    for (const auto& choice : chunk->choices) {
      if (!choice.has_delta) {
        continue;
      }
      // Reasoning is dropped unless thinking is on: no chunk is searched for
      // it then, and no coroutine frame is made for it.
      if (thinking().enabled) {
        // Reasoning comes before text, so a delta carrying both closes its thinking block first
        // and the text then opens a block of its own.
        co_await process_thinking_delta(*chunk, choice, buffer, output, streamer);
      }
      // A refusal is the answer's text, as in a whole response.
      const std::optional<std::string>& text =
          choice.refusal && !choice.refusal->empty() ? choice.refusal : choice.content;
      // An empty delta must not open a block: the flush sends an end event only for a block with
      // text, so a block started here needs some.
      if (text && !text->empty()) {
        // Most deltas continue the open text block: the loop emits those
        // itself, with no coroutine frame for a switch.
        if (buffer.type != StreamBufferType::TEXT) {
          co_await _switch_buffer(StreamBufferType::TEXT, buffer, output, streamer);
        }
        // `text` refers into the chunk's storage, so a pending emission has to be finished here,
        // before the next chunk overwrites it.
        if (morv_core::Emission pending =
                streamer.emit_content<schema::ResponseEvent>(buffer.id, *text)) {
          co_await pending.rest();
        }
        buffer.text += *text;
      }
      for (const auto& fragment : choice.tool_calls) {
        // A new call closes the open text or thinking block, so what follows
        // it is a block of its own, after the call.
        if (tool_calls.starts_call(fragment)) {
          // The fragments live in `tool_calls` and `buffer.tool_call` stays empty, so the mixin's
          // own tool-call flush adds nothing here. For a second call in a row the switch does
          // nothing.
          co_await _switch_buffer(StreamBufferType::TOOL_CALL, buffer, output, streamer);
        }
        // The size is read after the switch, so it counts the block just closed. If a text block
        // was open and the output was empty, the switch adds the text and the position passed is
        // 1.
        tool_calls.add(fragment, output.outputs.size());
      }
    }
    chat::view_of_chunk(*chunk, view);
    _process_citations(view, citations);
    _process_analytics(view, output);
  }
  // Closes whatever block is still open. This must come before `finish`, so that the last text or
  // thinking item is in the output when the calls are added.
  co_await _switch_buffer("", buffer, output, streamer);
  // Calls are parsed only now that every fragment is in, wherever the
  // fragments fell between text and reasoning deltas.
  tool_calls.finish(output);
  chat::normalize_output_tool_calls(output, _tool_dict());
  for (auto& item : citations.outputs) {
    output.outputs.push_back(std::move(item));
  }
  co_return output;
}

boost::asio::awaitable<void> OpenAIChatCompletionsLMInvoker::process_thinking_delta(
    const platform::openai::ChatCompletionChunk& chunk, const platform::openai::ChunkChoice& delta,
    schema::StreamBuffer& buffer, LMOutput& output, OutputTransformerChain& streamer) {
  // The reasoning is held in this frame, so it stays valid while the emission below is suspended.
  // Returning on empty reasoning before the switch avoids opening a block with no content.
  auto reasoning = _extract_chunk_thinking_content(chunk, delta);
  if (!reasoning || reasoning->empty()) {
    co_return;
  }
  co_await _switch_buffer(StreamBufferType::THINKING, buffer, output, streamer);
  if (morv_core::Emission pending =
          streamer.emit_content<schema::ThinkingEvent>(buffer.id, *reasoning)) {
    co_await pending.rest();
  }
  buffer.thinking += *reasoning;
}

void OpenAIChatCompletionsLMInvoker::_process_thinking(const Json& message,
                                                       LMOutput& output) const {
  chat::process_thinking(message, output, translator_context());
}

// Built anew for each use from the current settings. It holds a plain pointer to this invoker and
// must not outlive it.
internal::TranslatorContext OpenAIChatCompletionsLMInvoker::translator_context() const {
  return {.invoker = this,
          .has_response_schema = internal::schema_is_set(response_schema()),
          .has_function_tools = !tools().empty(),
          .thinking_enabled = thinking().enabled};
}

void OpenAIChatCompletionsLMInvoker::_process_text(const Json& message, LMOutput& output) const {
  chat::process_text(message, output, translator_context());
}

void OpenAIChatCompletionsLMInvoker::_process_tool_call(const Json& message,
                                                        LMOutput& output) const {
  chat::process_tool_calls(message, output, translator_context());
}

// `reasoning_content` wins when both fields have text, so they are never joined. An empty string
// counts as absent: "" there with "hm" in `reasoning` gives "hm".
std::optional<std::string> OpenAIChatCompletionsLMInvoker::_extract_thinking_content(
    const platform::openai::ChunkChoice& delta) const {
  if (delta.reasoning_content && !delta.reasoning_content->empty()) {
    return delta.reasoning_content;
  }
  if (delta.reasoning && !delta.reasoning->empty()) {
    return delta.reasoning;
  }
  return std::nullopt;
}

// The chunk is unused here; it is passed so that an override can look beyond the single delta.
std::optional<std::string> OpenAIChatCompletionsLMInvoker::_extract_chunk_thinking_content(
    const platform::openai::ChatCompletionChunk& /*chunk*/,
    const platform::openai::ChunkChoice& delta) const {
  return _extract_thinking_content(delta);
}

// Does nothing by default. An override is called once for a whole response but once per chunk for
// a stream, where `output` is the separate citation list and not the answer so far.
void OpenAIChatCompletionsLMInvoker::_process_citations(const chat::ResponseView& /*response*/,
                                                        LMOutput& /*output*/) const {}

// Names this class outright instead of using `typeid(*this)`, so a subclass that merely inherits
// the method does not match and has its answers read step by step. Returning its own type opts a
// subclass in to the short route, which then bypasses its overridden steps.
const std::type_info& OpenAIChatCompletionsLMInvoker::_answer_steps_class() const {
  return typeid(OpenAIChatCompletionsLMInvoker);
}

// The same opt-in for requests: a subclass that does not override this is declined by
// `_invoke_direct` for streams and whole answers alike.
const std::type_info& OpenAIChatCompletionsLMInvoker::_request_steps_class() const {
  return typeid(OpenAIChatCompletionsLMInvoker);
}

// Called once per chunk in a stream, always with the same output, and once for a whole response.
void OpenAIChatCompletionsLMInvoker::_process_analytics(const chat::ResponseView& response,
                                                        LMOutput& output) const {
  // Most chunks carry nothing to read: they fetch no logger or model id.
  if (!chat::carries_analytics(response)) {
    return;
  }
  chat::process_analytics(response, output, chat::read_usage, _logger(), _model_id());
}

}  // namespace morv_inference::lm_invoker
