/*
 * Builds an invoker for OpenAI's Responses API from typed or keyword arguments, and supplies the
 * OpenAI-specific parts that `ProviderLMInvoker` works with. Construction only stores the
 * arguments; `initialize` then derives the client settings and registers the client identity, and
 * `create_client` later turns those same settings into a real client. Tools, response schema and
 * thinking are condensed by `_build_config` into a request body and MCP auth data, which must be
 * rebuilt whenever the native tools change. Translation of requests and answers happens in the
 * `openai_responses` functions, which see this object through a context of pointers. Batch, data
 * store and file operations borrow the invoker's client through `with_client` instead of holding
 * their own.
 */
#include "morv_inference/lm_invoker/openai_lm_invoker.hpp"

#include "morv_core/errors.hpp"
#include "morv_inference/client_management/client_identity.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/internal/kwarg_reader.hpp"
#include "morv_inference/lm_invoker/internal/invoker_kwargs.hpp"
#include "morv_inference/lm_invoker/internal/openai_responses/request.hpp"
#include "morv_inference/lm_invoker/internal/openai_responses/translator.hpp"
#include "morv_inference/lm_invoker/internal/provider_lm_invoker_definitions.hpp"
#include "morv_inference/lm_invoker/operations/batch_operations/openai_batch_operations.hpp"
#include "morv_inference/lm_invoker/operations/data_store_operations/openai_data_store_operations.hpp"
#include "morv_inference/lm_invoker/operations/file_operations/openai_file_operations.hpp"
#include "morv_inference/lm_invoker/wire/openai.hpp"
#include "morv_inference/utils/build_invoker.hpp"
#include "morv_inference/utils/openai.hpp"

namespace morv_inference::lm_invoker {

// Explicit instantiation: the template's member definitions come from the definitions header
// included above, and this line emits them for this client and translator pair.
template class ProviderLMInvoker<platform::openai::AsyncOpenAI,
                                 internal::openai_responses::Translator>;

namespace responses = internal::openai_responses;
using wire_key = wire::openai::Key;

std::shared_ptr<OpenAILMInvoker> OpenAILMInvoker::create(std::string model_name,
                                                         OpenAIInvokerArgs args,
                                                         LMInvokerOptions options) {
  // The path is computed before `args` is moved into the constructor below; moving first would
  // leave `base_url` unreliable here. Without a base URL the default one is used, so the model id
  // and the client settings from `initialize` agree on the endpoint.
  auto path =
      utils::get_openai_model_id_path(args.base_url.value_or(std::string(OPENAI_DEFAULT_URL)));
  schema::ModelId model_id;
  model_id.provider = schema::ModelProvider::kOpenAI;
  model_id.name = std::move(model_name);
  model_id.path = std::move(path);
  return initialized(std::shared_ptr<OpenAILMInvoker>(
      new OpenAILMInvoker(std::move(model_id), std::move(args), std::move(options))));
}

namespace {

// The names passed to the argument check at the start of `from_kwargs`. The list mixes arguments
// read there with ones left to `LMInvokerOptions`, which receives the same kwargs, so an argument
// added to either reader belongs here too.
constexpr std::string_view kKwargNames[] = {"model_name",
                                            "api_key",
                                            "base_url",
                                            "model_kwargs",
                                            "default_hyperparameters",
                                            "tools",
                                            "response_schema",
                                            "output_analytics",
                                            "retry_config",
                                            "thinking",
                                            "image_generation",
                                            "data_stores",
                                            "input_transformers",
                                            "output_transformers",
                                            "input_transformer",
                                            "output_transformer",
                                            "output_hooks",
                                            "streaming_hooks",
                                            "client_config",
                                            "content_policy"};

constexpr std::string_view kImageGenerationDeprecation =
    "The `image_generation` parameter is deprecated and will be removed in v0.7. Please pass the "
    "`NativeTool.image_generation()` to the `tools` parameter instead.";
constexpr std::string_view kDataStoresDeprecation =
    "The `data_stores` parameter and the `set_data_stores` method are deprecated and will be "
    "removed in v0.7. Please pass the `NativeTool.data_store()` to the `tools` parameter instead.";

constexpr std::string_view kClassName = "OpenAILMInvoker";

// The kind of a value that is neither of the typed objects nor JSON null.
[[noreturn]] void throw_wrong_kind(const morv_core::Kwargs& kwargs, std::string_view name,
                                   std::string_view kind) {
  morv_inference::internal::wrong_kind(kClassName, name, kind,
                                       morv_inference::internal::kwarg_type_name(kwargs, name));
}

// Treats a JSON null like a missing argument. `is_json` is tested before `json`, because an
// argument may also hold a typed object instead of JSON.
bool absent_or_null(const morv_core::Kwargs& kwargs, std::string_view name) {
  return !kwargs.contains(name) || (kwargs.is_json(name) && kwargs.json(name).is_null());
}

// Hooks are code: only the typed list carries them.
template <class Hook>
std::vector<Hook> hooks_kwarg(const morv_core::Kwargs& kwargs, std::string_view name) {
  // A list of exactly this hook type is copied out. Absent or null gives an empty list, and
  // anything else, such as a JSON array, raises the wrong-kind error.
  if (const auto* hooks = kwargs.get_object<std::vector<Hook>>(name)) {
    return *hooks;
  }
  if (!absent_or_null(kwargs, name)) {
    throw_wrong_kind(kwargs, name, "a list of hooks");
  }
  return {};
}

}  // namespace

std::shared_ptr<BaseLMInvoker> OpenAILMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  morv_core::from_kwargs(kwargs, "OpenAILMInvoker.__init__", kKwargNames);
  auto text = [&kwargs](std::string_view name) {
    return morv_inference::internal::text_kwarg(kwargs, name, "OpenAILMInvoker");
  };
  std::string model_name = morv_inference::internal::required_model_name(kwargs, "OpenAILMInvoker");
  OpenAIInvokerArgs args;
  // `args.api_key` stays unset when no key is given. An empty key is still a set value, a
  // difference `_missing_key_variable` depends on.
  if (auto key =
          morv_inference::internal::secret_text_kwarg(kwargs, "api_key", "OpenAILMInvoker")) {
    args.api_key = key->reveal();
  }
  args.base_url = text("base_url");
  // One argument yields two results: the JSON settings, and an HTTP client object that JSON cannot
  // carry. They travel separately until `create_client` joins them again.
  auto model_kwargs = morv_inference::internal::read_model_kwargs(kwargs, "OpenAILMInvoker");
  args.model_kwargs = std::move(model_kwargs.json);
  args.http_client = std::move(model_kwargs.http_client);
  if (auto value =
          morv_inference::internal::bool_kwarg(kwargs, "image_generation", "OpenAILMInvoker")) {
    args.image_generation = *value;
  }
  args.data_stores = internal::data_stores_kwarg(kwargs, kClassName);
  args.output_hooks = hooks_kwarg<OutputHooks>(kwargs, "output_hooks");
  args.streaming_hooks = hooks_kwarg<StreamingHooks>(kwargs, "streaming_hooks");
  return create(std::move(model_name), std::move(args), LMInvokerOptions::from_kwargs(kwargs));
}

OpenAILMInvoker::OpenAILMInvoker(schema::ModelId model_id, OpenAIInvokerArgs args,
                                 LMInvokerOptions options)
    : ProviderLMInvoker(std::move(model_id), std::move(options)), args_(std::move(args)) {}

// The caller's `model_kwargs` are copied first and the invoker's own settings written over them,
// so the latter win. For example, a "timeout" of 5 in `model_kwargs` with no retry timeout ends as
// 30.0, and with a retry timeout of 60 ends as 60.
void OpenAILMInvoker::initialize() {
  BaseLMInvoker::initialize();
  // An HTTP client is an object, never JSON: it comes through `http_client`.
  client_kwargs_ = morv_inference::internal::without_http_client(args_.model_kwargs);
  client_kwargs_[std::string(wire_key::BASE_URL)] =
      args_.base_url.value_or(std::string(OPENAI_DEFAULT_URL));
  client_kwargs_[std::string(wire_key::TIMEOUT)] = retry_config().timeout.value_or(30.0);
  client_kwargs_[std::string(wire_key::MAX_RETRIES)] = INVOKER_PROPAGATED_MAX_RETRIES;
  // The key is handed over beside the settings and is not written into `client_kwargs_` here,
  // which is why `create_client` has to set it again.
  std::optional<morv_core::SecretString> api_key;
  if (args_.api_key) {
    api_key.emplace(*args_.api_key);
  }
  register_client(
      client_config(),
      client_management::identity_with_secret(client_kwargs_, wire_key::API_KEY, api_key),
      _model_id());
}

// Settings from JSON are read first, then an explicit `api_key` replaces any key found among them.
// An HTTP client given with the arguments takes precedence over the one in the client config.
std::shared_ptr<OpenAILMInvoker::Client> OpenAILMInvoker::create_client() {
  auto options = platform::openai::ClientOptions::from_json(client_kwargs_);
  if (args_.api_key) {
    options.api_key = morv_core::SecretString(*args_.api_key);
  }
  options.http_client = args_.http_client ? args_.http_client : client_config()->http_client();
  return std::make_shared<Client>(
      std::make_shared<platform::openai::AsyncOpenAI>(std::move(options)));
}

// An explicitly empty key is a choice (a server that needs none), as is one
// among the client's keyword arguments.
std::optional<std::string_view> OpenAILMInvoker::_missing_key_variable() const {
  constexpr std::string_view kVariable = "OPENAI_API_KEY";
  const auto given = client_kwargs_.find(std::string(wire_key::API_KEY));
  // Any one of three sources is enough. An `api_key` of "" has a value and so counts as given,
  // while a null "api_key" in `model_kwargs` is not a string and leaves the decision to the
  // environment.
  if (args_.api_key || (given != client_kwargs_.end() && given->is_string()) ||
      morv_inference::internal::environment_value(kVariable)) {
    return std::nullopt;
  }
  return kVariable;
}

const std::set<schema::AttachmentType>& OpenAILMInvoker::_supported_attachments() const {
  // Static, so the returned reference stays valid after the call; `_supported_url_attachments`
  // hands out the same set.
  static const std::set<schema::AttachmentType> kSupported = {schema::AttachmentType::kDocument,
                                                              schema::AttachmentType::kImage};
  return kSupported;
}

const std::set<schema::AttachmentType>& OpenAILMInvoker::_supported_url_attachments() const {
  return _supported_attachments();
}

const std::set<schema::NativeToolType>& OpenAILMInvoker::_supported_native_tools() const {
  static const std::set<schema::NativeToolType> kSupported = {
      schema::NativeToolType::kCodeInterpreter, schema::NativeToolType::kDataStore,
      schema::NativeToolType::kImageGeneration, schema::NativeToolType::kMcpConnector,
      schema::NativeToolType::kMcpServer,       schema::NativeToolType::kWebSearch};
  return kSupported;
}

// Turns the older arguments into native tools. It runs on every `_build_config`, so the checks for
// an existing tool keep a rebuild from adding a second one. They also mean that a data store tool
// passed through `tools` takes precedence over `args_.data_stores`. The warnings are logged again
// on each rebuild.
void OpenAILMInvoker::_handle_deprecated_features() {
  if (args_.image_generation) {
    _logger().warning(kImageGenerationDeprecation);
    if (!_has_native_tool(schema::NativeToolType::kImageGeneration)) {
      native_tools_.push_back(schema::NativeTool::image_generation());
    }
  }
  if (!args_.data_stores.empty()) {
    _logger().warning(kDataStoresDeprecation);
    if (!_has_native_tool(schema::NativeToolType::kDataStore)) {
      native_tools_.push_back(schema::NativeTool::data_store(args_.data_stores));
    }
  }
}

// Replaces the stores and rebuilds the request configuration, or leaves both as they were if the
// rebuild throws. An empty list removes the data stores, since no new tool is then added.
void OpenAILMInvoker::set_data_stores(std::vector<schema::AttachmentStore> data_stores) {
  auto previous_stores = args_.data_stores;
  auto previous_tools = native_tools_;
  args_.data_stores = std::move(data_stores);
  // The old tools must go before the rebuild: with stores A replaced by B, a remaining tool for A
  // would make `_handle_deprecated_features` skip adding B. This drops every data store tool,
  // including those passed through `tools`.
  std::erase_if(native_tools_, [](const schema::NativeTool& tool) {
    return tool.type == schema::NativeToolType::kDataStore;
  });
  // Only the stores and tools need restoring. `_build_config` assigns its results after
  // `build_config` has returned, so an error there leaves the previous body and MCP auth in place.
  try {
    _build_config();
  } catch (...) {
    args_.data_stores = std::move(previous_stores);
    native_tools_ = std::move(previous_tools);
    throw;
  }
}

void OpenAILMInvoker::_build_config() {
  // Must come first, because it may add to the native tools that the next call reads.
  _handle_deprecated_features();
  auto config = responses::build_config(tools(), native_tools(), response_schema(), thinking());
  builtin_config_ = std::move(config.body);
  mcp_auth_ = std::move(config.mcp_auth);
}

// Extends the base context with pointers to this object's hooks and MCP auth. Nothing is copied,
// so a context must not outlive the invoker, and a later rebuild of `mcp_auth_` shows through it.
internal::TranslatorContext OpenAILMInvoker::_translator_context() const {
  internal::TranslatorContext context = ProviderLMInvoker::_translator_context();
  context.output_hooks = &args_.output_hooks;
  context.streaming_hooks = &args_.streaming_hooks;
  context.mcp_auth = &mcp_auth_;
  return context;
}

// Names this class literally instead of using the object's dynamic type, so for an instance of a
// subclass that does not override this, the result differs from its own type.
const std::type_info& OpenAILMInvoker::_request_steps_class() const {
  return typeid(OpenAILMInvoker);
}

// The base class formats the messages one way for all providers' translators; the reasoning items
// are merged afterwards, on the complete list.
morv_core::Json OpenAILMInvoker::_format_messages(const std::vector<Message>& messages) const {
  return responses::merge_reasoning_items(ProviderLMInvoker::_format_messages(messages));
}

boost::asio::awaitable<std::int64_t> OpenAILMInvoker::_count_input_tokens(
    morv_core::Json messages, const morv_core::Json& config) {
  // The context and model name live in this coroutine's frame, and the lambda refers to them, so
  // `with_client` has to be awaited here before returning. `config` is the caller's object and
  // must stay alive until the count is done.
  const internal::TranslatorContext context = _translator_context();
  const std::string model = model_name().value_or(std::string());
  co_return co_await with_client([&](Client& client) -> boost::asio::awaitable<std::int64_t> {
    co_return co_await responses::count_input_tokens(*client, model, messages, config, context);
  });
}

namespace {

// The invoker's client scope as the operation namespaces take it; `with` is the
// invoker's own `with_client`.
template <class WithClient>
operations::ClientScope<platform::openai::AsyncOpenAI> openai_operations_scope(WithClient with) {
  // Adapts the invoker's wrapped client to the plain `AsyncOpenAI` the operations expect. `body`
  // is a parameter kept in the coroutine frame, so the inner reference holds while `with` is
  // awaited. `with` is a capture, so the returned scope must itself live until the awaitable
  // finishes.
  return [with](operations::ClientBody<platform::openai::AsyncOpenAI> body)
             -> boost::asio::awaitable<void> {
    co_await with([&body](OpenAILMInvoker::Client& client) -> boost::asio::awaitable<void> {
      co_await body(*client);
    });
  };
}

}  // namespace

std::unique_ptr<operations::BatchOperations> OpenAILMInvoker::_create_batch() {
  // Lets batch results go through the same translator as direct answers. The context is built anew
  // for each response, so it reflects the current hooks and MCP auth. This lambda and the client
  // scope capture `this`, hence the operations object must not be used after the invoker is gone.
  auto parse = [this](const morv_core::Json& response) {
    return responses::process_standard_output(response, _translator_context());
  };
  return std::make_unique<operations::OpenAIBatchOperations>(
      *this, openai_operations_scope([this](auto body) { return with_client(std::move(body)); }),
      std::move(parse));
}

std::unique_ptr<operations::DataStoreOperations> OpenAILMInvoker::_create_data_store() {
  return std::make_unique<operations::OpenAIDataStoreOperations>(
      *this, openai_operations_scope([this](auto body) { return with_client(std::move(body)); }));
}

std::unique_ptr<operations::FileOperations> OpenAILMInvoker::_create_file() {
  return std::make_unique<operations::OpenAIFileOperations>(
      *this, openai_operations_scope([this](auto body) { return with_client(std::move(body)); }));
}

}  // namespace morv_inference::lm_invoker
