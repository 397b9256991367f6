/*
 * Connects the shared invoker pipeline to Anthropic's API: it merges the client's arguments and
 * key, registers the client configuration and adds this provider's steps, leaving message formats
 * to the translator. `initialize` must run before any client is made, since `new_client` reads the
 * arguments merged there. The thinking configuration may still be pending after `_build_config`; a
 * request then looks the model up, and `thinking_`, `thinking_pending_` and `builtin_config_` keep
 * the answer for later calls. Batch, file and skill operations borrow the invoker's own client
 * scope.
 */
#include "morv_inference/lm_invoker/anthropic_lm_invoker.hpp"

#include <cstdlib>

#include "morv_core/errors.hpp"
#include "morv_inference/client_management/client_identity.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/anthropic/output.hpp"
#include "morv_inference/lm_invoker/internal/anthropic/request.hpp"
#include "morv_inference/lm_invoker/internal/anthropic/stream.hpp"
#include "morv_inference/lm_invoker/internal/anthropic/translator.hpp"
#include "morv_inference/lm_invoker/internal/invoker_kwargs.hpp"
#include "morv_inference/lm_invoker/internal/provider_lm_invoker_definitions.hpp"
#include "morv_inference/lm_invoker/operations/batch_operations/anthropic_batch_operations.hpp"
#include "morv_inference/lm_invoker/operations/file_operations/anthropic_file_operations.hpp"
#include "morv_inference/lm_invoker/operations/skill_operations/anthropic_skill_operations.hpp"
#include "morv_inference/lm_invoker/wire/anthropic.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "platform/anthropic/client.hpp"
#include "platform/anthropic/messages.hpp"

namespace morv_inference::lm_invoker {

// Instantiates the base's members for this client and translator here, where the definitions
// header is included.
template class ProviderLMInvoker<platform::anthropic::AsyncAnthropic,
                                 internal::anthropic::Translator>;

using morv_inference::internal::key;

namespace {

using morv_core::Json;
namespace wa = wire::anthropic;
namespace anthropic_translator = internal::anthropic;

}  // namespace

std::shared_ptr<AnthropicLMInvoker> AnthropicLMInvoker::create(std::string model_name,
                                                               AnthropicInvokerArgs args,
                                                               LMInvokerOptions options) {
  schema::ModelId model_id{schema::ModelProvider::kAnthropic, std::move(model_name), std::nullopt};
  // The constructor only stores its arguments; merging them and registering the client is left to
  // `initialize`, which needs the complete object.
  return initialized(std::shared_ptr<AnthropicLMInvoker>(
      new AnthropicLMInvoker(std::move(model_id), std::move(args), std::move(options))));
}

std::shared_ptr<BaseLMInvoker> AnthropicLMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  constexpr std::string_view kName = "AnthropicLMInvoker";
  internal::check_invoker_kwargs(kwargs, kName, {"model_name", "api_key", "model_kwargs"});
  std::string model_name = morv_inference::internal::required_model_name(kwargs, kName);
  AnthropicInvokerArgs args;
  args.api_key = morv_inference::internal::secret_text_kwarg(kwargs, "api_key", kName);
  args.model_kwargs = morv_inference::internal::model_kwargs_kwarg(kwargs, kName);
  // Built by name, a missing key is told at once; the call would only report
  // a failed invocation.
  if (!args.model_kwargs.contains(std::string(wa::Key::API_KEY))) {
    // Called only for its ValueError; the key it returns is dropped, and `args.api_key` stays none
    // when the environment supplies the key. A key entry in `model_kwargs`, even a null one, skips
    // this check.
    morv_inference::internal::required_key(args.api_key, platform::anthropic::kApiKeyVariable);
  }
  return create(std::move(model_name), std::move(args), LMInvokerOptions::from_kwargs(kwargs));
}

AnthropicLMInvoker::AnthropicLMInvoker(schema::ModelId model_id, AnthropicInvokerArgs args,
                                       LMInvokerOptions options)
    : ProviderLMInvoker(std::move(model_id), std::move(options)), args_(std::move(args)) {}

// Merges the client arguments in rising precedence: defaults, then the retry configuration's
// timeout, then the caller's `model_kwargs`. `client_kwargs_` gets the key in masked form, while
// the real one stays in `args_.api_key`.
void AnthropicLMInvoker::initialize() {
  // The client arguments come first: building the configuration may need them.
  args_.model_kwargs =
      morv_inference::internal::model_kwargs_mapping(args_.model_kwargs, class_name());
  client_kwargs_ = Json::object();
  client_kwargs_[key(wa::Key::API_KEY)] = args_.api_key ? Json(args_.api_key->masked()) : Json();
  // A null holds the place until the base's `initialize` has run; the timeout is then taken from
  // `retry_config()`.
  client_kwargs_[key(wa::Key::TIMEOUT)] = Json();
  client_kwargs_[key(wa::Key::MAX_RETRIES)] = INVOKER_PROPAGATED_MAX_RETRIES;
  BaseLMInvoker::initialize();
  client_kwargs_[key(wa::Key::TIMEOUT)] = retry_config().timeout.value_or(INVOKER_DEFAULT_TIMEOUT);
  // Runs last so that the caller's entries win: with a retry timeout of 30 and a `model_kwargs`
  // timeout of 5, the client gets 5.
  for (const auto& [name, value] : args_.model_kwargs.items()) {
    if (name == wa::Key::API_KEY) {
      // A key given here replaces the `api_key` argument. A value that is not text clears it,
      // which leaves the environment variable as the remaining source that `_missing_key_variable`
      // accepts.
      args_.api_key = value.is_string()
                          ? std::optional(morv_core::SecretString(value.get<std::string>()))
                          : std::nullopt;
      client_kwargs_[name] = args_.api_key ? Json(args_.api_key->masked()) : Json();
      continue;
    }
    client_kwargs_[name] = value;
  }
  // Must follow the merge, so that the identity reflects the final arguments. The secret is passed
  // beside them because they hold just its masked form, which need not tell two keys apart.
  register_client(
      client_config(),
      client_management::identity_with_secret(client_kwargs_, wa::Key::API_KEY, args_.api_key),
      BaseLMInvoker::model_id_);
}

std::unique_ptr<platform::anthropic::AsyncAnthropic> AnthropicLMInvoker::new_client(
    bool with_http_client) const {
  Json kwargs = client_kwargs_;
  // The entry holds the masked text, which must not reach the options as if it were the key; the
  // real one is set below.
  kwargs.erase(key(wa::Key::API_KEY));
  auto options = platform::anthropic::ClientOptions::from_json(kwargs);
  options.api_key = args_.api_key;
  if (with_http_client && client_config() && client_config()->http_client()) {
    options.http_client = client_config()->http_client();
  }
  return std::make_unique<platform::anthropic::AsyncAnthropic>(std::move(options));
}

// Ownership of the new client passes from the unique pointer to the shared one that `Client` is
// built from.
std::shared_ptr<AnthropicLMInvoker::Client> AnthropicLMInvoker::create_client() {
  return std::make_shared<Client>(
      std::shared_ptr<platform::anthropic::AsyncAnthropic>(new_client(true)));
}

// Names the variable to set when no key can be found, or gives none when there is one. An empty
// key counts as missing, and the environment is read at each call, so a variable set after
// construction is noticed.
std::optional<std::string_view> AnthropicLMInvoker::_missing_key_variable() const {
  if ((args_.api_key && !args_.api_key->empty()) ||
      morv_inference::internal::environment_value(platform::anthropic::kApiKeyVariable)) {
    return std::nullopt;
  }
  return platform::anthropic::kApiKeyVariable;
}

const std::set<schema::AttachmentType>& AnthropicLMInvoker::_supported_attachments() const {
  // Static because callers receive a reference, which has to outlive the call.
  static const std::set<schema::AttachmentType> kSupported = {schema::AttachmentType::kDocument,
                                                              schema::AttachmentType::kImage};
  return kSupported;
}

const std::set<schema::AttachmentType>& AnthropicLMInvoker::_supported_url_attachments() const {
  return _supported_attachments();
}

const std::set<schema::NativeToolType>& AnthropicLMInvoker::_supported_native_tools() const {
  static const std::set<schema::NativeToolType> kSupported = {
      schema::NativeToolType::kCodeInterpreter, schema::NativeToolType::kSkill,
      schema::NativeToolType::kWebSearch};
  return kSupported;
}

const Json& AnthropicLMInvoker::_required_config() const {
  // `_count_input_tokens` takes this entry out again before it builds its request.
  static const Json kRequired = {{key(wa::Key::MAX_TOKENS), DEFAULT_MAX_TOKENS}};
  return kRequired;
}

const Json& AnthropicLMInvoker::_default_config() const {
  static const Json kDefault = {
      {key(wa::Key::CACHE_CONTROL), {{key(wa::Key::TYPE), wa::InputType::EPHEMERAL}}}};
  return kDefault;
}

void AnthropicLMInvoker::_build_config() {
  // Computed aside and committed whole, so a failure leaves the invoker as
  // it was.
  auto built =
      anthropic_translator::build_config(tools(), native_tools(), response_schema(), thinking());
  native_tools_ = std::move(built.native_tools);
  // While thinking is disabled, the caller's own thinking arguments are left untouched.
  if (thinking_.enabled) {
    thinking_.kwargs = std::move(built.thinking_kwargs);
  }
  // True means that the thinking entry in `builtin_config_` is a placeholder, which
  // `settle_thinking` completes once the model's abilities are known.
  thinking_pending_ = built.thinking_pending;
  builtin_config_ = std::move(built.config);
}

// Looks the model up and reports whether it supports adaptive thinking. A lookup that fails with a
// standard exception is logged and answers false, which `settle_thinking` then keeps like any
// other answer.
boost::asio::awaitable<bool> AnthropicLMInvoker::supports_adaptive_thinking() {
  try {
    // A client of its own, without the caller's HTTP client, used once.
    std::unique_ptr<platform::anthropic::AsyncAnthropic> probe = new_client(false);
    // The failure is stored because `co_await` is not allowed inside a catch handler, and the
    // probe has to be closed on both ways out before the error goes on.
    std::exception_ptr failure;
    Json model;
    try {
      model = co_await probe->models().retrieve(model_name().value_or(std::string()));
    } catch (...) {
      failure = std::current_exception();
    }
    co_await probe->close();
    if (failure) {
      std::rethrow_exception(failure);
    }
    co_return anthropic_translator::adaptive_thinking_supported(model);
  } catch (const std::exception& error) {
    // A cancelled call must end as cancelled; answering false here would settle the thinking
    // configuration on a question that was never answered.
    if (morv_core::is_cancellation(std::current_exception())) {
      throw;
    }
    _logger().warning(std::string("Failed to check model adaptive thinking support: ") +
                      error.what());
  }
  co_return false;
}

boost::asio::awaitable<void> AnthropicLMInvoker::settle_thinking(Json& config) {
  if (!thinking_pending_) {
    co_return;
  }
  // Copied before the wait: another call may replace the entry in `builtin_config_` meanwhile, and
  // the comparison below needs the old value.
  const Json placeholder = builtin_config_.value(key(wa::Key::THINKING), Json());
  const bool adaptive = co_await supports_adaptive_thinking();
  // Another call may have settled it while this one waited.
  if (thinking_pending_) {
    thinking_.kwargs = anthropic_translator::complete_thinking_kwargs(thinking_.kwargs, adaptive);
    thinking_pending_ = false;
    builtin_config_[key(wa::Key::THINKING)] = thinking_.kwargs;
  }
  // Only an entry still equal to the placeholder is completed; a different thinking value given
  // for this call stays. This also runs when another call did the settling, since this `config`
  // still carries the placeholder.
  auto given = config.find(wa::Key::THINKING);
  if (given != config.end() && *given == placeholder) {
    *given = thinking_.kwargs;
  }
}

boost::asio::awaitable<Json> AnthropicLMInvoker::_build_request(Json messages, const Json& config,
                                                                bool stream) {
  // Once settled, the configuration goes as given: no copy per call.
  if (!thinking_pending_) {
    co_return co_await ProviderLMInvoker::_build_request(std::move(messages), config, stream);
  }
  // The copy takes the settled thinking entry, as the caller's `config` is const.
  Json settled = config;
  co_await settle_thinking(settled);
  co_return co_await ProviderLMInvoker::_build_request(std::move(messages), settled, stream);
}

std::optional<boost::asio::awaitable<schema::LMOutput>> AnthropicLMInvoker::_invoke_direct(
    const std::vector<Message>& messages, const Json& config, OutputTransformerChain* streamer,
    bool stream) {
  // Settling happens in `_build_request`, so the direct way is declined until that has been done;
  // otherwise the placeholder could be sent.
  if (thinking_pending_) {
    return std::nullopt;
  }
  return ProviderLMInvoker::_invoke_direct(messages, config, streamer, stream);
}

const std::type_info& AnthropicLMInvoker::_request_steps_class() const {
  // Names this class outright, not the object's dynamic type, so a subclass without its own
  // override reports this one too.
  return typeid(AnthropicLMInvoker);
}

boost::asio::awaitable<std::int64_t> AnthropicLMInvoker::_count_input_tokens(Json messages,
                                                                             const Json& config) {
  // Counting goes through `_build_request` like a real call, so the same tools and thinking
  // settings are counted, but without the output limit.
  Json counted = config;
  counted.erase(key(wa::Key::MAX_TOKENS));
  Json params = co_await _build_request(std::move(messages), counted, false);
  Json result = co_await with_client([&](Client& client) -> boost::asio::awaitable<Json> {
    co_return co_await client->beta().messages().count_tokens(std::move(params));
  });
  const Json& count = result.value(key(wa::Field::INPUT_TOKENS), Json());
  // An absent count reads as null and is refused here, as is a float such as 12.0.
  if (!count.is_number_integer()) {
    throw morv_core::ValueError("The token count response has no 'input_tokens' count.");
  }
  co_return count.get<std::int64_t>();
}

boost::asio::awaitable<schema::ContextWindow> AnthropicLMInvoker::_get_context_window() {
  std::string model = model_name().value_or(std::string());
  Json info = co_await with_client([&](Client& client) -> boost::asio::awaitable<Json> {
    co_return co_await client->models().retrieve(model);
  });
  // A limit that is absent or not an integer becomes none, so one missing limit does not spoil the
  // other.
  auto limit = [&info](std::string_view name) -> std::optional<std::int64_t> {
    const Json& value = info.value(key(name), Json());
    if (value.is_number_integer()) {
      return value.get<std::int64_t>();
    }
    return std::nullopt;
  };
  co_return schema::ContextWindow::create(limit(wa::Field::MAX_INPUT_TOKENS),
                                          limit(wa::Key::MAX_TOKENS));
}

namespace {

// The invoker's client scope as the operation namespaces take it; `with` is the
// invoker's own `with_client`.
template <class WithClient>
operations::ClientScope<platform::anthropic::AsyncAnthropic> anthropic_operations_scope(
    WithClient with) {
  // `with` is copied into the returned function, which may outlive this call. `body` can be
  // captured by reference because the outer coroutine waits for the inner one.
  return [with](operations::ClientBody<platform::anthropic::AsyncAnthropic> body)
             -> boost::asio::awaitable<void> {
    co_await with([&body](AnthropicLMInvoker::Client& client) -> boost::asio::awaitable<void> {
      co_await body(*client);
    });
  };
}

}  // namespace

std::unique_ptr<operations::BatchOperations> AnthropicLMInvoker::_create_batch() {
  // Batch results are read by the same translator step as a standard reply. Both callbacks hold
  // `this`, so the batch operations must not be used after the invoker is gone.
  auto parse = [this](const Json& message) -> boost::asio::awaitable<LMOutput> {
    co_return co_await anthropic_translator::process_standard_output(message,
                                                                     _translator_context());
  };
  return std::make_unique<operations::AnthropicBatchOperations>(
      *this, anthropic_operations_scope([this](auto body) { return with_client(std::move(body)); }),
      std::move(parse));
}

std::unique_ptr<operations::FileOperations> AnthropicLMInvoker::_create_file() {
  return std::make_unique<operations::AnthropicFileOperations>(
      *this,
      anthropic_operations_scope([this](auto body) { return with_client(std::move(body)); }));
}

std::unique_ptr<operations::SkillOperations> AnthropicLMInvoker::_create_skill() {
  return std::make_unique<operations::AnthropicSkillOperations>(
      *this,
      anthropic_operations_scope([this](auto body) { return with_client(std::move(body)); }));
}

}  // namespace morv_inference::lm_invoker
