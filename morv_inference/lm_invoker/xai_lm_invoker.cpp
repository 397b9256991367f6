/*
 * Runs chat and image requests against xAI through the shared provider invoker, replacing only the
 * steps where this service differs. Creation stores the arguments, then initialize() settles the
 * API key and client parameters and registers the client. Calls read the configuration and tool
 * names that _build_config() last committed. Chat calls go to the base class, while image
 * generation builds its own request and returns one whole response. The real key stays in `args_`,
 * and `client_params_` holds only a masked form, so create_client() has to join the two again.
 */
#include "morv_inference/lm_invoker/xai_lm_invoker.hpp"

#include <cstdlib>
#include <exception>

#include "morv_core/errors.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/client_management/client_identity.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/invoker_kwargs.hpp"
#include "morv_inference/lm_invoker/internal/provider_lm_invoker_definitions.hpp"
#include "morv_inference/lm_invoker/internal/xai/output.hpp"
#include "morv_inference/lm_invoker/internal/xai/request.hpp"
#include "morv_inference/lm_invoker/internal/xai/translator.hpp"
#include "morv_inference/lm_invoker/operations/file_operations/xai_file_operations.hpp"
#include "morv_inference/lm_invoker/wire/xai.hpp"
#include "platform/xai/client.hpp"

namespace morv_inference::lm_invoker {

// Instantiates the base template here, where its definitions, the client and the translator are
// all complete types.
template class ProviderLMInvoker<platform::xai::AsyncClient, internal::xai::Translator>;

using morv_inference::internal::key;

namespace {

using morv_core::Json;
using schema::LMOutput;
namespace wx = wire::xai;
namespace translator = internal::xai;

}  // namespace

// Construction and setup are separate steps because virtual calls made inside a base constructor
// would not reach this class's overrides.
std::shared_ptr<XAILMInvoker> XAILMInvoker::create(std::string model_name, XAIInvokerArgs args,
                                                   LMInvokerOptions options) {
  schema::ModelId model_id{schema::ModelProvider::kXAI, std::move(model_name), std::nullopt};
  return initialized(std::shared_ptr<XAILMInvoker>(
      new XAILMInvoker(std::move(model_id), std::move(args), std::move(options))));
}

std::shared_ptr<BaseLMInvoker> XAILMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  constexpr std::string_view kName = "XAILMInvoker";
  internal::check_invoker_kwargs(kwargs, kName, {"model_name", "api_key", "model_kwargs"});
  std::string model_name = morv_inference::internal::required_model_name(kwargs, kName);
  XAIInvokerArgs args;
  args.api_key = morv_inference::internal::secret_text_kwarg(kwargs, "api_key", kName);
  args.model_kwargs = morv_inference::internal::model_kwargs_kwarg(kwargs, kName);
  // Built by name, a missing key is told at once; the call would only report
  // a failed invocation.
  if (!args.model_kwargs.contains(wx::ClientParam::API_KEY)) {
    // Skipped whenever model_kwargs has an api_key entry, whatever its value, since initialize()
    // takes the key from there.
    morv_inference::internal::required_key(args.api_key, platform::xai::kApiKeyVariable);
  }
  return create(std::move(model_name), std::move(args), LMInvokerOptions::from_kwargs(kwargs));
}

XAILMInvoker::XAILMInvoker(schema::ModelId model_id, XAIInvokerArgs args, LMInvokerOptions options)
    : ProviderLMInvoker(std::move(model_id), std::move(options)), args_(std::move(args)) {}

// Order matters here: the key is lifted out of the parameters before it is masked, and the client
// is registered last, once the parameters are final.
void XAILMInvoker::initialize() {
  // Read by the configuration that the base builds.
  image_generation_ = translator::is_image_generation_model(model_name().value_or(std::string()));
  BaseLMInvoker::initialize();
  morv_core::check_optional_packages("xai_sdk", {"xai"});
  client_params_ = morv_inference::internal::model_kwargs_mapping(args_.model_kwargs, class_name());
  if (auto it = client_params_.find(wx::ClientParam::API_KEY); it != client_params_.end()) {
    // An explicit, non-empty api_key argument wins over the one in model_kwargs. With the argument
    // "a" and the entry "b", "a" is kept; with an empty argument, "b" is used. An entry that is
    // not a string is never adopted, but is masked all the same.
    if ((!args_.api_key || args_.api_key->empty()) && it->is_string()) {
      args_.api_key = morv_core::SecretString(it->get<std::string>());
    }
    // The parameters are shown and compared; the key never is.
    *it = morv_core::SecretString::kMask;
  }
  // The timeout and channel options are assigned after model_kwargs is copied in, so they replace
  // entries of the same name given by the caller. The retry configuration is therefore the place
  // to set a timeout.
  client_params_[key(wx::Key::TIMEOUT)] = retry_config().timeout.value_or(INVOKER_DEFAULT_TIMEOUT);
  client_params_[key(wx::Key::CHANNEL_OPTIONS)] =
      Json::array({Json::array({GRPC_ENABLE_RETRIES_KEY, INVOKER_PROPAGATED_MAX_RETRIES})});
  if (args_.api_key && !args_.api_key->empty()) {
    client_params_[key(wx::ClientParam::API_KEY)] = args_.api_key->masked();
  }
  // The parameters hold just the mask by now, so the real key is handed over separately for the
  // identity.
  register_client(client_config(),
                  client_management::identity_with_secret(client_params_, wx::ClientParam::API_KEY,
                                                          args_.api_key),
                  BaseLMInvoker::model_id_);
}

// Works on a copy and drops the masked key before parsing, otherwise the mask could be taken for a
// credential. The real key is then set on the parsed options.
std::shared_ptr<XAILMInvoker::Client> XAILMInvoker::create_client() {
  Json params = client_params_;
  params.erase(key(wx::ClientParam::API_KEY));
  auto options = platform::xai::ClientOptions::from_json(params);
  options.api_key = args_.api_key;
  return std::make_shared<Client>(std::make_shared<platform::xai::AsyncClient>(std::move(options)));
}

// Returns nullopt when a non-empty key was given or the environment supplies one; otherwise it
// names the variable that would have to be set.
std::optional<std::string_view> XAILMInvoker::_missing_key_variable() const {
  if ((args_.api_key && !args_.api_key->empty()) ||
      morv_inference::internal::environment_value(platform::xai::kApiKeyVariable)) {
    return std::nullopt;
  }
  return platform::xai::kApiKeyVariable;
}

// The set is a function-local static, built once, so the returned reference stays valid after the
// call.
const std::set<schema::AttachmentType>& XAILMInvoker::_supported_attachments() const {
  static const std::set<schema::AttachmentType> kSupported = {schema::AttachmentType::kImage,
                                                              schema::AttachmentType::kDocument};
  return kSupported;
}

const std::set<schema::AttachmentType>& XAILMInvoker::_supported_url_attachments() const {
  return _supported_attachments();
}

const std::set<schema::NativeToolType>& XAILMInvoker::_supported_native_tools() const {
  static const std::set<schema::NativeToolType> kSupported = {
      schema::NativeToolType::kCodeInterpreter, schema::NativeToolType::kImageGeneration,
      schema::NativeToolType::kWebSearch};
  return kSupported;
}

void XAILMInvoker::_build_config() {
  // Computed aside and committed whole, so a failure leaves the invoker as
  // it was.
  auto built = translator::build_config(model_name().value_or(std::string()), tools(),
                                        native_tools(), response_schema(), thinking(), _logger());
  // The native tools are replaced by the built list too, so later _has_native_tool() checks see
  // what the build returned and not what was passed in.
  native_tools_ = std::move(built.native_tools);
  builtin_config_ = std::move(built.config);
  tool_names_ = std::move(built.tool_names);
}

internal::TranslatorContext XAILMInvoker::_translator_context() const {
  internal::TranslatorContext context = ProviderLMInvoker::_translator_context();
  context.image_generation = _has_native_tool(schema::NativeToolType::kImageGeneration);
  context.code_interpreter = _has_native_tool(schema::NativeToolType::kCodeInterpreter);
  // The context borrows this map by pointer, so it must not outlive the invoker, and a later
  // _build_config() changes what it points to.
  context.tool_names = &tool_names_;
  return context;
}

// The image branch ignores `streamer` and `stream`: nothing is emitted on the way, and the caller
// gets the finished output at the end.
boost::asio::awaitable<schema::LMOutput> XAILMInvoker::_invoke(Json messages, const Json& config,
                                                               OutputTransformerChain* streamer,
                                                               bool stream) {
  const internal::TranslatorContext context = _translator_context();
  if (!context.image_generation) {
    co_return co_await ProviderLMInvoker::_invoke(std::move(messages), config, streamer, stream);
  }
  Json request = translator::image_request(model_name().value_or(std::string()), messages, config);
  // The request is built and the key checked before a client is taken, so a failure in either
  // leaves no client in use.
  _require_call_key();
  co_return co_await with_client([&](Client& client) -> boost::asio::awaitable<LMOutput> {
    // The request is moved out here, so this body can run just once per call.
    Json response = co_await client->generate_image(std::move(request));
    co_return translator::process_standard_output(response, context);
  });
}

// Image models are looked up through a different client method from language models, and the
// native tool decides which one applies.
boost::asio::awaitable<schema::ContextWindow> XAILMInvoker::_get_context_window() {
  std::string model = model_name().value_or(std::string());
  const bool image = _has_native_tool(schema::NativeToolType::kImageGeneration);
  Json info = co_await with_client([&](Client& client) -> boost::asio::awaitable<Json> {
    if (image) {
      co_return co_await client->get_image_generation_model(model);
    }
    co_return co_await client->get_language_model(model);
  });
  // An absent limit becomes JSON null and yields a context window without a value, as does a
  // non-integer. For example, 131072 is passed on, while the string "131072" gives nullopt.
  const Json limit = info.value(key(wx::Field::MAX_PROMPT_LENGTH), Json());
  co_return schema::ContextWindow::create(
      limit.is_number_integer() ? std::optional(limit.get<std::int64_t>()) : std::nullopt);
}

// The callback captures `this`, so the returned operations must not be used after the invoker is
// gone.
std::unique_ptr<operations::FileOperations> XAILMInvoker::_create_file() {
  // Every file operation gets a client of its own, built from the client
  // parameters whatever the lifecycle of the invoker's own calls, and closed
  // on every path out, failures and cancellation included.
  return std::make_unique<operations::XAIFileOperations>(
      *this,
      [this](
          operations::ClientBody<platform::xai::AsyncClient> body) -> boost::asio::awaitable<void> {
        // Created outside the try block, because there is nothing to close if creation itself
        // fails.
        const std::shared_ptr<Client> client = create_client();
        std::exception_ptr failure;
        try {
          co_await body(**client);
        } catch (...) {
          // C++ forbids co_await inside a catch handler, so the exception is kept here and
          // rethrown after the client has been closed.
          failure = std::current_exception();
        }
        co_await client->close();
        if (failure) {
          std::rethrow_exception(failure);
        }
      });
}

}  // namespace morv_inference::lm_invoker
