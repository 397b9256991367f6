/*
 * Turns Portkey authentication arguments, retry settings and thinking settings into a gateway
 * client and Chat Completions requests. Construction only parks the arguments; `initialize()`
 * consumes them, settles which authentication applies, and records a secret-free description of
 * the client in `client_kwargs_` before registering it. `create_client()` later combines that
 * description with the raw secrets kept in `gateway_key_` and `auth_`. Separately,
 * `_build_config()` prepares the request body, from which `_invoke()` lifts the model into a named
 * argument before sending through a borrowed client, whole or streamed.
 */
#include "morv_inference/lm_invoker/portkey_lm_invoker.hpp"

#include <cmath>

#include "morv_core/errors.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/client_management/client_identity.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/chat_gateway/arguments.hpp"
#include "morv_inference/lm_invoker/internal/invoker_kwargs.hpp"
#include "morv_inference/lm_invoker/internal/openai_chat_completions/output.hpp"
#include "morv_inference/lm_invoker/internal/openai_chat_completions/request.hpp"
#include "morv_inference/lm_invoker/internal/portkey/client.hpp"
#include "morv_inference/lm_invoker/wire/portkey.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/utils/build_invoker.hpp"
#include "platform/openai/chat_completion_chunk.hpp"
#include "platform/openai/chat_completions.hpp"
#include "platform/openai/client.hpp"

namespace morv_inference::lm_invoker {

using morv_inference::internal::optional_member;

namespace chat = internal::openai_chat_completions;
using morv_core::Json;
using schema::LMOutput;
using PortkeyKey = wire::portkey::Key;

const std::string_view VALID_AUTH_METHODS =
    "1. Model Name from Model Catalog (parameters: `model_name`)\n"
    "2. Provider Auth (parameters: `provider_api_key`, `provider`)\n"
    "3. Provider Custom Host (parameters: `provider_api_key`, `provider`, `custom_host`)\n"
    "4. Config ID (parameters: `config`)\n"
    "See more details in the documentation: "
    "https://portkey.ai/docs/api-reference/inference-api/introduction";

namespace {

// Static `from_kwargs` has no object whose `class_name()` it could ask, so the name is spelled out
// here and must stay equal to that method's answer.
constexpr std::string_view kPortkeyInvokerName = "PortkeyLMInvoker";

// An empty string counts as absent, so a blank setting falls through to the next authentication
// method instead of selecting one.
bool is_present(const std::optional<std::string>& value) {
  return value && !value->empty();
}

// Takes the keys alone, so no value can reach the log: `{"config": null}` is rendered as
// `['config']`.
std::string names_of(const Json& parameters) {
  Json names = Json::array();
  for (const auto& [name, value] : parameters.items()) {
    names.push_back(name);
  }
  return morv_core::py_repr(names);
}

}  // namespace

std::shared_ptr<PortkeyLMInvoker> PortkeyLMInvoker::create(PortkeyArgs args,
                                                           LMInvokerOptions options) {
  // The model id is copied out of `args` first, because `args` is moved into the constructor
  // below. A custom host becomes the id's path.
  schema::ModelId model_id;
  model_id.provider = schema::ModelProvider::kPortkey;
  model_id.name = args.model_name;
  model_id.path = args.custom_host;
  // Plain `new` is needed because the constructor is protected, which `std::make_shared` could not
  // reach.
  return initialized(std::shared_ptr<PortkeyLMInvoker>(
      new PortkeyLMInvoker(std::move(model_id), std::move(args), std::move(options))));
}

std::shared_ptr<BaseLMInvoker> PortkeyLMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  // Checking the names up front rejects a misspelled argument instead of letting it pass unnoticed
  // as a missing one.
  check_kwarg_names(kwargs, kPortkeyInvokerName,
                    {"model_name", "portkey_api_key", "provider", "api_key", "config",
                     "provider_api_key", "custom_host", "model_kwargs"});
  PortkeyArgs args;
  args.model_name = morv_inference::internal::text_kwarg(kwargs, "model_name", kPortkeyInvokerName);
  // The four secret arguments go through this reader and the plain ones through `text_kwarg`, so
  // keys and the config are held as `SecretString` from here on.
  auto secret = [&kwargs](std::string_view name) {
    return morv_inference::internal::secret_text_kwarg(kwargs, name, kPortkeyInvokerName);
  };
  args.portkey_api_key = secret("portkey_api_key");
  args.provider = morv_inference::internal::text_kwarg(kwargs, "provider", kPortkeyInvokerName);
  args.api_key = secret("api_key");
  args.config = secret("config");
  args.provider_api_key = secret("provider_api_key");
  args.custom_host =
      morv_inference::internal::text_kwarg(kwargs, "custom_host", kPortkeyInvokerName);
  args.model_kwargs = morv_inference::internal::model_kwargs_kwarg(kwargs, kPortkeyInvokerName);
  return create(std::move(args), LMInvokerOptions::from_kwargs(kwargs));
}

// The Chat Completions base receives empty arguments, so none of the gateway's credentials pass
// through it; they wait in `pending_args_` until `initialize()`.
PortkeyLMInvoker::PortkeyLMInvoker(schema::ModelId model_id, PortkeyArgs args,
                                   LMInvokerOptions options)
    : OpenAIChatCompletionsLMInvoker(std::move(model_id), {}, std::move(options)),
      pending_args_(std::move(args)) {}

void PortkeyLMInvoker::initialize() {
  // Requires `pending_args_` to be filled, so this runs once per object. Resetting it afterwards
  // leaves no second copy of the keys behind in the invoker.
  PortkeyArgs args = std::move(*pending_args_);
  pending_args_.reset();
  model_kwargs_ = morv_inference::internal::model_kwargs_mapping(args.model_kwargs, class_name());
  // The Chat Completions initialisation registers a client made from its own
  // arguments; the gateway's are made here.
  BaseLMInvoker::initialize();

  std::optional<morv_core::SecretString> gateway_key = args.api_key;
  std::optional<morv_core::SecretString> provider_key = args.provider_api_key;
  // The deprecated key shifts the meaning of `api_key`. With `portkey_api_key` "A" and `api_key`
  // "B", "A" becomes the gateway key and "B" the provider key. With `portkey_api_key` and
  // `provider_api_key` alone, each keeps its own role. All three together are ambiguous and
  // rejected.
  if (args.portkey_api_key) {
    _logger().warning(
        "`portkey_api_key` is deprecated and will be removed in v0.7. Use `api_key` instead and "
        "pass the provider API key as the `provider_api_key` parameter.");
    if (args.api_key) {
      if (args.provider_api_key) {
        throw morv_core::ValueError(
            "Cannot specify both `api_key`, `provider_api_key`, and `portkey_api_key`.Please use "
            "`api_key` for Portkey API key and `provider_api_key` for provider API key.");
      }
      provider_key = args.api_key;
    }
    gateway_key = args.portkey_api_key;
  }
  // Receives the provider key as resolved above, not `args.provider_api_key`, so that an `api_key`
  // in its older role still authenticates the provider.
  auth_ = _determine_auth_method(args.model_name, args.provider, provider_key, args.config,
                                 args.custom_host);
  gateway_key_ = gateway_key;

  Json kwargs = Json::object();
  // A null placeholder; the secret is merged in by `identity_with_secret` further down.
  kwargs[PortkeyKey::API_KEY] = nullptr;
  kwargs[PortkeyKey::MAX_RETRIES] = retry_config().max_retries;
  kwargs[PortkeyKey::REQUEST_TIMEOUT] =
      retry_config().timeout ? Json(*retry_config().timeout * SECONDS_TO_MILLISECONDS) : Json();
  // Strict compliance is switched off only for thinking, whose text is read from `content_blocks`,
  // a field outside the OpenAI shape. Null otherwise, which `create_client()` takes as "leave the
  // setting alone".
  kwargs[PortkeyKey::STRICT_OPEN_AI_COMPLIANCE] = thinking().enabled ? Json(false) : Json();
  for (const auto& [name, value] : auth_.parameters.items()) {
    kwargs[name] = value;
  }
  // The secrets must be merged after the loop above: it copies the null entries for
  // "Authorization" and "config", and would overwrite anything placed there earlier.
  kwargs =
      client_management::identity_with_secret(std::move(kwargs), PortkeyKey::API_KEY, gateway_key_);
  if (auth_.parameters.contains(PortkeyKey::AUTHORIZATION)) {
    kwargs = client_management::identity_with_secret(std::move(kwargs), PortkeyKey::AUTHORIZATION,
                                                     auth_.authorization);
  }
  if (auth_.parameters.contains(PortkeyKey::CONFIG)) {
    kwargs = client_management::identity_with_secret(std::move(kwargs), PortkeyKey::CONFIG,
                                                     auth_.config);
  }
  client_kwargs_ = std::move(kwargs);
  // Extra client arguments are checked now rather than on the first call.
  internal::portkey::GatewaySettings checked;
  // Only the extra arguments are filled in, and the resulting options are discarded; the call is
  // made for the errors it raises.
  checked.extra = model_kwargs_;
  internal::portkey::client_options(checked);

  morv_core::check_optional_packages("portkey_ai", {"portkey"});
  auto config = client_config() ? client_config() : schema::ClientConfig::create();
  // Registration comes last, since it needs the finished `client_kwargs_` as the client's
  // identity. Anything thrown earlier leaves no gateway client registered.
  register_client(std::move(config), client_kwargs_, _model_id());
}

PortkeyAuth PortkeyLMInvoker::_determine_auth_method(
    const std::optional<std::string>& model_name, const std::optional<std::string>& provider,
    const std::optional<morv_core::SecretString>& provider_api_key,
    const std::optional<morv_core::SecretString>& config,
    const std::optional<std::string>& custom_host) const {
  PortkeyAuth auth;
  Json& parameters = auth.parameters;
  // A config wins over everything else: the method returns here without looking at `model_name`,
  // `provider` or `custom_host`, so a host given alongside a config is not passed on.
  if (config && !config->empty()) {
    // The config itself stays out of the parameters, and out of the log.
    parameters[PortkeyKey::CONFIG] = nullptr;
    auth.config = config;
    _logger().info("Using Portkey Config ID authentication with parameters: " +
                   names_of(parameters));
    return auth;
  }
  // A host is an addition, not a method. Given alone it is recorded here, yet the call still ends
  // in the error at the bottom.
  if (is_present(custom_host)) {
    parameters[PortkeyKey::CUSTOM_HOST] = *custom_host;
  }
  // Both marks are required: "@openai-custom/gpt-5-nano" matches, while "gpt-5-nano" and
  // "@openai-custom" go on to the provider check. The name is not added to the parameters, because
  // it travels in the request body through `_build_config()`. A `provider` given as well is
  // ignored.
  if (is_present(model_name) && model_name->starts_with('@') &&
      model_name->find('/') != std::string::npos) {
    _logger().info("Using Portkey Model Catalog authentication with parameters: " +
                   names_of(parameters));
    return auth;
  }
  if (is_present(provider)) {
    parameters[PortkeyKey::PROVIDER] = *provider;
    _logger().info("Using Portkey Provider authentication with parameters: " +
                   names_of(parameters));
    // A provider starting with "@" needs no key, and one that was passed is dropped rather than
    // sent.
    if (provider->starts_with('@')) {
      return auth;
    }
    // An empty key is treated like a missing one, so the error appears at construction and not as
    // a rejected request.
    if (!provider_api_key || provider_api_key->empty()) {
      throw morv_core::ValueError(
          "`provider_api_key` is required when using provider authentication.");
    }
    // The key itself stays out of the parameters, and out of the log.
    parameters[PortkeyKey::AUTHORIZATION] = nullptr;
    auth.authorization = provider_api_key;
    _logger().info("Using Portkey Provider authentication with parameters: " +
                   names_of(parameters));
    return auth;
  }
  throw morv_core::ValueError("No authentication method provided. Valid authentication methods:\n" +
                              std::string(VALID_AUTH_METHODS));
}

std::shared_ptr<OpenAIChatClient> PortkeyLMInvoker::create_client() {
  internal::portkey::GatewaySettings settings;
  settings.api_key = gateway_key_;
  settings.authorization = auth_.authorization;
  const Json& parameters = auth_.parameters;
  settings.config = auth_.config;
  // Only these two parameters hold text. "Authorization" and "config" are null in `parameters`, so
  // their values are taken from `auth_` above instead. The pairs are copies, but the pointers in
  // them still write into `settings`.
  for (auto [name, target] : {std::pair{PortkeyKey::PROVIDER, &settings.provider},
                              std::pair{PortkeyKey::CUSTOM_HOST, &settings.custom_host}}) {
    if (auto it = parameters.find(std::string(name)); it != parameters.end()) {
      *target = it->get<std::string>();
    }
  }
  // Null means thinking was off at initialisation, and the field then keeps its default.
  if (const Json& strict = client_kwargs_[PortkeyKey::STRICT_OPEN_AI_COMPLIANCE];
      strict.is_boolean()) {
    settings.strict_open_ai_compliance = strict.get<bool>();
  }
  if (const Json& timeout = client_kwargs_[PortkeyKey::REQUEST_TIMEOUT]; timeout.is_number()) {
    // The stored value is already in milliseconds and may be fractional; it is rounded to the
    // nearest whole one, so 1500.4 becomes 1500.
    settings.request_timeout =
        std::chrono::milliseconds(static_cast<long long>(std::llround(timeout.get<double>())));
  }
  settings.extra = model_kwargs_;
  if (client_config() && client_config()->http_client()) {
    settings.http_client = client_config()->http_client();
  }
  return std::make_shared<OpenAIChatClient>(
      std::make_shared<platform::openai::AsyncOpenAI>(internal::portkey::client_options(settings)));
}

const std::set<schema::AttachmentType>& PortkeyLMInvoker::_supported_attachments() const {
  // Built once and kept for the life of the program, so the returned reference stays valid.
  static const std::set<schema::AttachmentType> kSupported = {schema::AttachmentType::kAudio,
                                                              schema::AttachmentType::kDocument,
                                                              schema::AttachmentType::kImage};
  return kSupported;
}

void PortkeyLMInvoker::_build_config() {
  // The shared builder is told that thinking is off, so that it adds no thinking settings of its
  // own; the gateway's form is added below.
  schema::ThinkingConfig off;
  off.enabled = false;
  Json config = chat::build_config(tools(), response_schema(), off);
  if (thinking_.enabled) {
    if (thinking_.effort) {
      throw morv_core::ValueError(
          "`thinking.effort` is not supported by PortkeyLMInvoker; use provider-specific "
          "`thinking.kwargs`.");
    }
    // Anything but an object, null included, is replaced, so that the key lookups and the
    // assignment below have an object to work on.
    if (!thinking_.kwargs.is_object()) {
      thinking_.kwargs = Json::object();
    }
    // The default is written into `thinking_` itself, so later readers of the invoker's thinking
    // settings see the 1024 too.
    if (!thinking_.kwargs.contains(PortkeyKey::BUDGET_TOKENS)) {
      thinking_.kwargs[PortkeyKey::BUDGET_TOKENS] = MIN_THINKING_BUDGET;
    }
    const Json& budget = thinking_.kwargs[PortkeyKey::BUDGET_TOKENS];
    // The limit is inclusive: 1024 passes and 1023 fails, as does the string "2048", which is not
    // a number.
    if (!budget.is_number() || budget.get<double>() < MIN_THINKING_BUDGET) {
      throw morv_core::ValueError(
          "The thinking `budget_tokens` must be greater than or equal to 1024.");
    }
    Json thinking = {{PortkeyKey::TYPE, wire::portkey::InputType::ENABLED}};
    // Copied after the type, so a caller's own "type" entry replaces "enabled". Without extras the
    // result is {"type": "enabled", "budget_tokens": 1024}.
    for (const auto& [name, value] : thinking_.kwargs.items()) {
      thinking[name] = value;
    }
    config[PortkeyKey::THINKING] = std::move(thinking);
  }
  // With no name the key is left out entirely rather than sent empty, and `_invoke()` then passes
  // no model argument.
  if (auto name = model_name(); name && !name->empty()) {
    config[PortkeyKey::MODEL] = *name;
  }
  // Assigned only at the end, so a rejected thinking setting leaves the previous configuration in
  // place.
  builtin_config_ = std::move(config);
}

boost::asio::awaitable<LMOutput> PortkeyLMInvoker::_invoke(Json messages, const Json& config,
                                                           OutputTransformerChain* streamer,
                                                           bool stream) {
  // The model travels in the configuration; the client wants it named.
  Json rest = config.is_object() ? config : Json::object();
  platform::openai::ChatArguments fixed = {{"messages", std::move(messages)}, {"stream", stream}};
  // Erasing the model from `rest` keeps it from being passed twice, once by name and once among
  // the remaining settings. `rest` is a copy, so the caller's configuration is untouched.
  if (auto model = rest.find(std::string(PortkeyKey::MODEL)); model != rest.end()) {
    fixed.emplace_back(std::string(PortkeyKey::MODEL), *model);
    rest.erase(model);
  }
  auto arguments = internal::chat_gateway::with_extra_body(
      internal::chat_gateway::call_arguments(std::move(fixed), rest),
      {"messages", "stream", "model"});
  // Captures by reference are valid here because this coroutine's frame stays suspended, with its
  // locals alive, until the awaited call finishes.
  co_return co_await with_client([&](OpenAIChatClient& client) -> boost::asio::awaitable<LMOutput> {
    auto& completions = client->chat().completions();
    if (!stream) {
      co_return _process_standard_output(co_await completions.create(std::move(arguments)));
    }
    auto chunks = co_await completions.create_stream(std::move(arguments));
    // Stands in when the caller gave no streamer, since the processing step takes a reference. It
    // is a local so that it outlives the awaited streaming.
    OutputTransformerChain silent({});
    co_return co_await _process_streaming_output(chunks, streamer ? *streamer : silent, nullptr);
  });
}

std::optional<std::string> PortkeyLMInvoker::_extract_chunk_thinking_content(
    const platform::openai::ChatCompletionChunk& chunk,
    const platform::openai::ChunkChoice& delta) const {
  // A chunk is parsed whole only when it carries content blocks at all.
  if (chunk.data().find(PortkeyKey::CONTENT_BLOCKS) == std::string::npos) {
    return std::nullopt;
  }
  // Recovers the choice's index by pointer distance, so `delta` must be an element of
  // `chunk.choices` itself; a copy would give a meaningless position. For the second choice the
  // result is 1, which then selects the same entry in the raw JSON.
  const auto position = static_cast<std::size_t>(&delta - chunk.choices.data());
  const Json& choices = optional_member(chunk.json(), "choices");
  // The position comes from the parsed choices, so it is checked against the raw array before
  // indexing it.
  if (!choices.is_array() || position >= choices.size()) {
    return std::nullopt;
  }
  const Json& blocks = optional_member(optional_member(choices[position], PortkeyKey::DELTA),
                                       PortkeyKey::CONTENT_BLOCKS);
  if (!blocks.is_array() || blocks.empty()) {
    return std::nullopt;
  }
  // Only the first block is read, along `content_blocks[0].delta.thinking`; thinking in a later
  // block of the same chunk is not returned.
  const Json& thinking =
      optional_member(optional_member(blocks[0], PortkeyKey::DELTA), PortkeyKey::THINKING);
  // An empty string is still returned as a value; only a missing or non-text member gives none.
  return thinking.is_string() ? std::optional<std::string>(thinking.get<std::string>())
                              : std::nullopt;
}

}  // namespace morv_inference::lm_invoker
