/*
 * Runs chat calls against a Datasaur endpoint, authenticated by a fixed key or by a token made for
 * each client. Construction has two steps: the constructor parks the arguments in `pending_args_`,
 * and `initialize` consumes them to settle credentials and client arguments. `create_client` later
 * combines those arguments with the key or a new token. `_invoke` then reads either a whole
 * response or a stream of chunks into one `LMOutput`; while streaming, text gathers in a
 * `StreamBuffer` and citations go straight to the output.
 */
#include "morv_inference/lm_invoker/datasaur_lm_invoker.hpp"

#include <chrono>
#include <utility>

#include "morv_core/chunk.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/client_management/client_identity.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/internal/kwarg_reader.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/chat_gateway/arguments.hpp"
#include "morv_inference/lm_invoker/internal/datasaur/request.hpp"
#include "morv_inference/lm_invoker/internal/datasaur/token.hpp"
#include "morv_inference/lm_invoker/internal/invoker_kwargs.hpp"
#include "morv_inference/lm_invoker/internal/openai_chat_completions/output.hpp"
#include "morv_inference/lm_invoker/wire/datasaur.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/schema/events.hpp"
#include "morv_inference/schema/stream_buffer.hpp"
#include "morv_inference/utils/build_invoker.hpp"
#include "platform/openai/chat_completion_chunk.hpp"
#include "platform/openai/chat_completions.hpp"
#include "platform/openai/client.hpp"

namespace morv_inference::lm_invoker {

using morv_inference::internal::is_truthy;
using morv_inference::internal::optional_member;

namespace chat = internal::openai_chat_completions;
using morv_core::Json;
using schema::LMOutput;
using schema::StreamBufferType;
using DatasaurKey = wire::datasaur::Key;

namespace {

constexpr std::string_view kName = "DatasaurLMInvoker";
constexpr std::string_view kJwe = "jwe_secret_or_config";
constexpr std::string_view kJweKind = "a string, a mapping or a DatasaurJWEConfig";
constexpr std::string_view kApiKeyVariable = "DATASAUR_API_KEY";

// An empty key counts as not given, so `initialize` goes on to the environment variable.
bool is_supplied(const std::optional<morv_core::SecretString>& api_key) {
  return api_key && !api_key->empty();
}

// Null, an empty mapping and empty text all count as not given. A number, boolean or array counts
// as given, so it reaches `jwe_config_from` and is reported as the wrong kind instead of being
// passed over.
bool is_supplied(const std::optional<JweSecretOrConfig>& jwe) {
  if (!jwe) {
    return false;
  }
  if (const auto* secret = std::get_if<morv_core::SecretString>(&*jwe)) {
    return !secret->empty();
  }
  if (const auto* json = std::get_if<Json>(&*jwe)) {
    return !json->is_null() && !(json->is_object() && json->empty()) &&
           !(json->is_string() && json->get_ref<const std::string&>().empty());
  }
  return true;
}

// An empty result means API-key mode. The order of the tests matters: a finished record is copied
// as it is, a mapping is validated field by field, and a bare text secret takes the defaults for
// the rest, which are "dir", "A256GCM" and 3600 seconds.
std::optional<DatasaurJWEConfig> jwe_config_from(const std::optional<JweSecretOrConfig>& jwe) {
  if (!jwe) {
    return std::nullopt;
  }
  if (const auto* config = std::get_if<DatasaurJWEConfig>(&*jwe)) {
    return *config;
  }
  if (const auto* json = std::get_if<Json>(&*jwe)) {
    if (json->is_object()) {
      return DatasaurJWEConfig::from_json(*json);
    }
    if (json->is_string() && !json->get_ref<const std::string&>().empty()) {
      DatasaurJWEConfig::Fields fields;
      fields.secret = morv_core::SecretString(json->get<std::string>());
      return DatasaurJWEConfig::create(std::move(fields));
    }
    // Mappings and non-empty text have returned by now, so this catches numbers, booleans and
    // arrays; null and empty text fall through to the empty result.
    if (!json->is_null() && !json->is_string()) {
      morv_inference::internal::wrong_kind(kName, kJwe, kJweKind, morv_core::py_type_name(*json));
    }
    return std::nullopt;
  }
  // The other two alternatives have returned above, so this `get` cannot throw.
  const auto& secret = std::get<morv_core::SecretString>(*jwe);
  if (secret.empty()) {
    return std::nullopt;
  }
  DatasaurJWEConfig::Fields fields;
  fields.secret = secret;
  return DatasaurJWEConfig::create(std::move(fields));
}

// Sorts the argument by kind before anything is converted. A mapping is passed on unread, so its
// fields are validated in `initialize`, the same as for callers of `create`.
std::optional<JweSecretOrConfig> jwe_kwarg(const morv_core::Kwargs& kwargs) {
  if (!kwargs.contains(kJwe)) {
    return std::nullopt;
  }
  if (const auto* config = kwargs.get_object<DatasaurJWEConfig>(kJwe)) {
    return *config;
  }
  if (kwargs.is_json(kJwe) && kwargs.json(kJwe).is_object()) {
    return kwargs.json(kJwe);
  }
  const bool text =
      kwargs.is_json(kJwe) && (kwargs.json(kJwe).is_string() || kwargs.json(kJwe).is_null());
  // Tested here so that the error lists every accepted kind, not text alone.
  if (!text && !kwargs.get_object<morv_core::SecretString>(kJwe)) {
    morv_inference::internal::wrong_kind(kName, kJwe, kJweKind,
                                         morv_inference::internal::kwarg_type_name(kwargs, kJwe));
  }
  auto secret = morv_inference::internal::secret_text_kwarg(kwargs, kJwe, kName);
  return secret ? std::optional<JweSecretOrConfig>(*secret) : std::nullopt;
}

}  // namespace

// The base URL travels as the path of the model id; the constructor and `initialize` both read it
// back from there. The object is complete before `initialized` receives it, which matters because
// a virtual `initialize` called from a base constructor would not reach this class's override.
std::shared_ptr<DatasaurLMInvoker> DatasaurLMInvoker::create(std::string base_url,
                                                             DatasaurArgs args,
                                                             LMInvokerOptions options) {
  schema::ModelId model_id;
  model_id.provider = schema::ModelProvider::kDatasaur;
  model_id.path = base_url;
  // Cleared before the parent sees the options, so values given here are dropped silently, while
  // `set_tools` and `set_response_schema` throw.
  options.tools.reset();
  options.response_schema.reset();
  options.thinking = false;
  return initialized(std::shared_ptr<DatasaurLMInvoker>(
      new DatasaurLMInvoker(std::move(model_id), std::move(args), std::move(options))));
}

std::shared_ptr<BaseLMInvoker> DatasaurLMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  check_kwarg_names(kwargs, kName,
                    {"base_url", "api_key", "jwe_secret_or_config", "model_kwargs", "citations"},
                    {"tools", "response_schema", "thinking"});
  std::string base_url = morv_inference::internal::required_text_kwarg(kwargs, "base_url", kName);
  DatasaurArgs args;
  args.api_key = morv_inference::internal::secret_text_kwarg(kwargs, "api_key", kName);
  args.jwe_secret_or_config = jwe_kwarg(kwargs);
  args.model_kwargs = morv_inference::internal::model_kwargs_kwarg(kwargs, kName);
  // Tests whether the argument was given, not its value: an explicit false also enters the branch.
  // When absent, the default of `DatasaurArgs` stands.
  if (auto citations = morv_inference::internal::bool_kwarg(kwargs, "citations", kName)) {
    args.citations = *citations;
  }
  return create(std::move(base_url), std::move(args), LMInvokerOptions::from_kwargs(kwargs));
}

namespace {

// Only the URL goes to the parent constructor; the key and the JWE secret stay in `pending_args_`.
OpenAIChatCompletionsArgs chat_args_at(const std::optional<std::string>& base_url) {
  OpenAIChatCompletionsArgs args;
  args.base_url = base_url;
  return args;
}

}  // namespace

// `model_id` is passed on without a move because `chat_args_at` reads its path in the same
// argument list, and the order in which arguments are evaluated is not specified.
DatasaurLMInvoker::DatasaurLMInvoker(schema::ModelId model_id, DatasaurArgs args,
                                     LMInvokerOptions options)
    : OpenAIChatCompletionsLMInvoker(model_id, chat_args_at(model_id.path), std::move(options)),
      pending_args_(std::move(args)) {}

void DatasaurLMInvoker::initialize() {
  // The Chat Completions initialisation would register a kept client; this
  // invoker keeps none, so it starts from the base's.
  BaseLMInvoker::initialize();
  morv_core::check_optional_packages("openai", {"datasaur"});
  // The parked arguments are taken out and cleared, so this method can run only once per object; a
  // second run would dereference an empty optional.
  DatasaurArgs args = std::move(*pending_args_);
  pending_args_.reset();

  // Emptiness counts here: an empty `api_key` beside a real JWE secret is no conflict.
  if (is_supplied(args.api_key) && is_supplied(args.jwe_secret_or_config)) {
    throw morv_core::ValueError("Cannot provide both `api_key` and `jwe_secret_or_config`.");
  }
  std::optional<morv_core::SecretString> key;
  // In JWE mode `key` stays empty and the environment variable is not read, so a variable that
  // happens to be set does no harm. Otherwise a non-empty argument wins over the variable.
  if (!is_supplied(args.jwe_secret_or_config)) {
    key = args.api_key;
    if (!is_supplied(key)) {
      auto value = morv_inference::internal::environment_value(kApiKeyVariable);
      if (!value) {
        throw morv_core::ValueError(
            "Missing authentication credentials. Please provide `api_key`, "
            "`jwe_secret_or_config`, or set the `DATASAUR_API_KEY` environment variable.");
      }
      key = morv_core::SecretString(std::move(*value));
    }
  }
  Json client_kwargs = Json::object();
  client_kwargs[DatasaurKey::BASE_URL] = _model_id().path.value_or(std::string());
  client_kwargs[DatasaurKey::TIMEOUT] = retry_config().timeout.value_or(INVOKER_DEFAULT_TIMEOUT);
  // The retry count comes from a constant, not from `retry_config()`, which supplies only the
  // timeout here.
  client_kwargs[DatasaurKey::MAX_RETRIES] = INVOKER_PROPAGATED_MAX_RETRIES;
  // An empty mapping still becomes a record, and fails its validation.
  jwe_config_ = jwe_config_from(args.jwe_secret_or_config);
  // The null entry is a placeholder saying that this configuration has an API key. The key itself
  // lives in `api_key_`, and the presence of the entry decides further down whether an identity is
  // added.
  if (!jwe_config_) {
    api_key_ = key;
    client_kwargs[DatasaurKey::API_KEY] = nullptr;
  }

  const Json model_kwargs =
      morv_inference::internal::model_kwargs_mapping(args.model_kwargs, class_name());
  // Written after the resolved values, so a "timeout" given here replaces the one from the retry
  // configuration. "api_key" is taken aside so that its plain text never enters the mapping that
  // `client_kwargs()` exposes.
  for (const auto& [name, value] : model_kwargs.items()) {
    if (name != DatasaurKey::API_KEY) {
      client_kwargs[name] = value;
      continue;
    }
    // Only noted here; `create_client` raises the error, so construction still succeeds.
    if (jwe_config_) {
      api_key_given_twice_ = true;
    } else if (value.is_string()) {
      // Replaces the key resolved above, whether it came from the argument or the environment. The
      // check for missing credentials has already run, so a key given only here does not satisfy
      // it.
      api_key_ = morv_core::SecretString(value.get<std::string>());
    } else if (value.is_null()) {
      api_key_.reset();
    } else {
      throw morv_core::TypeError("AsyncOpenAI argument 'api_key' must be a string");
    }
    client_kwargs[DatasaurKey::API_KEY] = nullptr;
  }
  // Client arguments are checked now rather than on the first call.
  Json checked = client_kwargs;
  // The entry is a placeholder or absent, so it is removed before parsing. The parsed options are
  // thrown away; `create_client` parses the stored mapping again for each client.
  checked.erase(DatasaurKey::API_KEY);
  platform::openai::ClientOptions::from_json(checked);
  // Without the placeholder, as in JWE mode with no "api_key" among the model arguments, the
  // mapping is stored as it is and has no such entry.
  client_kwargs_ = client_kwargs.contains(DatasaurKey::API_KEY)
                       ? client_management::identity_with_secret(std::move(client_kwargs),
                                                                 DatasaurKey::API_KEY, api_key_)
                       : std::move(client_kwargs);
  citations_ = args.citations;
}

// Works on copies, so the stored configuration and key are the same for the next client. In JWE
// mode the token takes the place of the API key.
std::shared_ptr<OpenAIChatClient> DatasaurLMInvoker::create_client() {
  std::optional<morv_core::SecretString> key = api_key_;
  if (jwe_config_) {
    // Minted before the client exists, so a failure sends nothing.
    key = morv_core::SecretString(_create_jwe_token());
    // Tested after minting, so when both go wrong the token failure is the one reported.
    if (api_key_given_twice_) {
      throw morv_core::TypeError(
          "AsyncOpenAI.__init__() got multiple values for keyword argument 'api_key'");
    }
  }
  Json kwargs = client_kwargs_;
  // The stored entry stands for the key's identity and cannot authenticate, so it is removed and
  // the real key is set on the options directly. If a null in the model arguments cleared the key,
  // an empty secret is set.
  kwargs.erase(DatasaurKey::API_KEY);
  auto options = platform::openai::ClientOptions::from_json(kwargs);
  options.api_key = key.value_or(morv_core::SecretString());
  return std::make_shared<OpenAIChatClient>(
      std::make_shared<platform::openai::AsyncOpenAI>(std::move(options)));
}

// Needs `jwe_config_` to be set, as it is dereferenced unchecked; `create_client` tests it first.
// The issue time is whole seconds since the epoch: issued at 1700000000 with the default lifetime,
// a token expires at 1700003600.
std::string DatasaurLMInvoker::_create_jwe_token() const {
  try {
    const auto issued_at = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    return internal::datasaur::create_jwe_token(*jwe_config_, issued_at);
  } catch (const std::exception& error) {
    // Gives every standard exception from token making one error type. The original is kept
    // through `std::current_exception()`, which has to be called inside the handler.
    throw exceptions::ProviderAuthError(
        exceptions::ErrorArgs{.message = "Failed to create JWE token: " + std::string(error.what()),
                              .class_name = class_name(),
                              .debug_info = std::nullopt,
                              .error = std::current_exception(),
                              .legacy_args = {}});
  }
}

// Throws whatever the argument, so even clearing the tools with an empty optional is refused.
void DatasaurLMInvoker::set_tools(std::optional<std::vector<schema::LMTool>> /*tools*/) {
  throw morv_core::NotImplementedError(std::string(TOOL_CALLING_NOT_SUPPORTED_MESSAGE));
}

void DatasaurLMInvoker::set_response_schema(
    std::optional<schema::ResponseSchema> /*response_schema*/) {
  throw morv_core::NotImplementedError("`DatasaurLMInvoker` does not support response schema.");
}

// The `co_return` is what makes this empty body a coroutine.
boost::asio::awaitable<void> DatasaurLMInvoker::release_resources() {
  co_return;
}

// The set is built once on first use and lives until the program ends, so the returned reference
// stays valid.
const std::set<schema::AttachmentType>& DatasaurLMInvoker::_supported_attachments() const {
  static const std::set<schema::AttachmentType> kSupported = {schema::AttachmentType::kAudio,
                                                              schema::AttachmentType::kDocument,
                                                              schema::AttachmentType::kImage};
  return kSupported;
}

// An empty system message is tolerated and dropped; only one with content throws. The empty object
// returned beside the messages adds no request arguments.
std::pair<std::vector<BaseLMInvoker::Message>, Json> DatasaurLMInvoker::_handle_system_message(
    std::vector<Message> messages) const {
  auto [rest, system] = _separate_system_message(messages);
  if (system && !system->empty()) {
    throw morv_core::ValueError("`DatasaurLMInvoker` does not support system message.");
  }
  return {std::move(rest), Json::object()};
}

Json DatasaurLMInvoker::_parse_attachment(const schema::attachment::Attachment& content) const {
  return internal::datasaur::parse_attachment(content);
}

// Overrides the parent's conversion, so a tool call among the messages raises an error and is not
// sent.
Json DatasaurLMInvoker::_parse_tool_call(const schema::ToolCall& /*content*/) const {
  throw morv_core::NotImplementedError(std::string(TOOL_CALLING_NOT_SUPPORTED_MESSAGE));
}

Json DatasaurLMInvoker::_parse_tool_result(const schema::ToolResult& /*content*/) const {
  throw morv_core::NotImplementedError(std::string(TOOL_CALLING_NOT_SUPPORTED_MESSAGE));
}

boost::asio::awaitable<LMOutput> DatasaurLMInvoker::_invoke(Json messages, const Json& config,
                                                            OutputTransformerChain* streamer,
                                                            bool stream) {
  // The deployment knows its model: none is named, and a null "model" is
  // left out rather than sent for a field the API types as text.
  auto arguments = internal::chat_gateway::with_extra_body(
      internal::chat_gateway::call_arguments(
          {{"messages", std::move(messages)}, {"stream", stream}}, config),
      {"model", "messages", "stream"});
  // The lambda captures by reference, which holds because this coroutine's frame stays alive while
  // it awaits. `arguments` is moved out inside, so the body can run only once for each `_invoke`.
  co_return co_await with_client([&](OpenAIChatClient& client) -> boost::asio::awaitable<LMOutput> {
    auto& completions = client->chat().completions();
    if (!stream) {
      co_return _process_standard_output(co_await completions.create(std::move(arguments)));
    }
    auto chunks = co_await completions.create_stream(std::move(arguments));
    // Stands in for a missing streamer, so the streaming code needs no null checks. It lives in
    // this coroutine's frame until the stream has been read.
    OutputTransformerChain silent({});
    co_return co_await _process_streaming_output(chunks, streamer ? *streamer : silent);
  });
}

// The error member is examined first, so a failed response raises before any part of it is read.
// Text is then gathered from every choice in order, followed by citations and analytics, which
// belong to the response as a whole.
LMOutput DatasaurLMInvoker::_process_standard_output(const Json& response) const {
  chat::raise_if_response_error(optional_member(response, "error"));
  LMOutput output;
  const Json& choices = optional_member(response, "choices");
  if (choices.is_array()) {
    for (const auto& choice : choices) {
      const Json& message = optional_member(choice, "message");
      if (!message.is_null()) {
        _process_text(message, output);
      }
    }
  }
  _process_citations(response, output);
  _process_analytics(chat::view_of(response), output);
  return output;
}

// Content that is not text, such as null, adds nothing and raises no error.
void DatasaurLMInvoker::_process_text(const Json& message, LMOutput& output) const {
  const Json& content = optional_member(message, "content");
  if (chat::is_text(content)) {
    output.add_text(content.get<std::string>());
  }
}

namespace {

// Makes one chunk per context and keeps their order.
std::vector<morv_core::Chunk> citations_of(const Json& contexts) {
  std::vector<morv_core::Chunk> chunks;
  for (const auto& context : contexts) {
    chunks.push_back(morv_core::Chunk::from_json(context));
  }
  return chunks;
}

}  // namespace

void DatasaurLMInvoker::_process_citations(const Json& response, LMOutput& output) const {
  const Json& contexts = optional_member(response, DatasaurKey::CONTEXTS);
  // An empty list is skipped so that no citation entry without chunks is added.
  if (citations_ && contexts.is_array() && !contexts.empty()) {
    output.add_citation(citations_of(contexts));
  }
}

// Reads chunks until the stream ends. Each one is handled in a fixed order: error, text,
// analytics, then citations, so text and contexts in the same chunk reach the output in that
// order.
boost::asio::awaitable<LMOutput> DatasaurLMInvoker::_process_streaming_output(
    platform::openai::ChatCompletionStream& chunks, OutputTransformerChain& streamer) {
  schema::StreamBuffer buffer;
  LMOutput output;
  for (;;) {
    // Buffered chunks are taken without suspending, as the base's loop does.
    std::optional<platform::openai::ChatCompletionChunk> chunk = chunks.try_next();
    // The assignment inside the condition is deliberate: `next()` is awaited only when nothing was
    // buffered, and the loop ends when it too returns nothing.
    if (!chunk && !(chunk = co_await chunks.next())) {
      break;
    }
    // An error can arrive after some text; raising here abandons the output gathered so far.
    chat::raise_if_response_error(chunk->error);
    streamer.mark_first_chunk();
    const chat::ResponseView view = chat::view_of_chunk(*chunk);
    const bool has_usage = is_truthy(chunk->usage);
    bool analysed = false;
    for (const auto& choice : chunk->choices) {
      // A choice without a delta is skipped whole, its finish reason included.
      if (!choice.has_delta) {
        continue;
      }
      if (choice.content) {
        co_await process_text_delta(*choice.content, buffer, output, streamer);
      }
      // A finish reason triggers analytics even when the chunk has no usage.
      if (has_usage || (choice.finish_reason && !choice.finish_reason->empty())) {
        _process_analytics(view, output);
        analysed = true;
      }
    }
    // Usage that no choice applied still counts (a chunk without choices, or
    // whose choices carry no delta): dropping it would lose the call's usage.
    if (has_usage && !analysed) {
      _process_analytics(view, output);
    }
    // "contexts" is no member of the OpenAI chunk; only a chunk that names it
    // is parsed whole.
    if (citations_ && chunk->data().find(DatasaurKey::CONTEXTS) != std::string::npos) {
      co_await _process_citation_delta(optional_member(chunk->json(), DatasaurKey::CONTEXTS),
                                       buffer, output, streamer);
    }
  }
  // `process_text_delta` writes only to the buffer, so without this last flush the closing run of
  // text would be missing from the output.
  co_await _flush_text_buffer(buffer, output, streamer);
  co_return output;
}

boost::asio::awaitable<void> DatasaurLMInvoker::_process_citation_delta(
    const Json& contexts, schema::StreamBuffer& buffer, LMOutput& output,
    OutputTransformerChain& streamer) {
  if (!citations_ || !contexts.is_array() || contexts.empty()) {
    co_return;
  }
  // Only the first citation of a run flushes. For text "A", two context chunks and text "B", "A"
  // is flushed at the first context chunk, the second is added directly, and the changed type
  // makes "B" start a new text run.
  if (buffer.type != StreamBufferType::CITATION) {
    co_await _flush_text_buffer(buffer, output, streamer);
    buffer.type = StreamBufferType::CITATION;
  }
  output.add_citation(citations_of(contexts));
}

// Passes one piece of text to the streamer and keeps it for the final output. `content` is held by
// reference across suspensions, which works because the caller keeps the chunk alive while it
// awaits.
boost::asio::awaitable<void> DatasaurLMInvoker::process_text_delta(
    const std::string& content, schema::StreamBuffer& buffer, LMOutput& output,
    OutputTransformerChain& streamer) {
  // Returns before the switch, so an empty delta does not end a run of citations.
  if (content.empty()) {
    co_return;
  }
  // Comes before the emission, which reads `buffer.id`: the event must carry the id of the text
  // run it belongs to.
  co_await _switch_buffer(StreamBufferType::TEXT, buffer, output, streamer);
  // Suspends only if the emission has work left; otherwise the delta is handled without a
  // `co_await` here.
  if (morv_core::Emission pending =
          streamer.emit_content<schema::ResponseEvent>(buffer.id, content)) {
    co_await pending.rest();
  }
  buffer.text += content;
}

}  // namespace morv_inference::lm_invoker
