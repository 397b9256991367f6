/*
 * Connects the generic provider invoker to Google's GenAI client, for both API-key and Vertex AI
 * service-account use. Construction resolves the thinking setting, then initialize merges keyword
 * arguments, retry timeout and credentials into client_options_ and client_params_, and registers
 * the client under an identity derived from them. client_options_ holds the real secrets for
 * create_client, while client_params_ is the masked JSON view that is_vertex also reads. Later,
 * _build_config prepares the request settings, _prepare_messages uploads attachments where needed,
 * and the _create_ methods supply file, batch and data store operations.
 */
#include "morv_inference/lm_invoker/google_lm_invoker.hpp"

#include <algorithm>
#include <cstdlib>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_inference/client_management/client_identity.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/google/output.hpp"
#include "morv_inference/lm_invoker/internal/google/request.hpp"
#include "morv_inference/lm_invoker/internal/google/stream.hpp"
#include "morv_inference/lm_invoker/internal/google/translator.hpp"
#include "morv_inference/lm_invoker/internal/google/upload.hpp"
#include "morv_inference/lm_invoker/internal/invoker_kwargs.hpp"
#include "morv_inference/lm_invoker/internal/provider_lm_invoker_definitions.hpp"
#include "morv_inference/lm_invoker/operations/batch_operations/google_batch_operations.hpp"
#include "morv_inference/lm_invoker/operations/data_store_operations/google_data_store_operations.hpp"
#include "morv_inference/lm_invoker/operations/file_operations/google_file_operations.hpp"
#include "morv_inference/lm_invoker/wire/google.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/schema/otel.hpp"
#include "morv_inference/utils/build_invoker.hpp"
#include "morv_inference/utils/google.hpp"
#include "platform/google_genai/client.hpp"
#include "platform/google_genai/credentials.hpp"
#include "platform/google_genai/models.hpp"
#include "platform/google_genai/stream.hpp"
#include "platform/google_genai/token_source.hpp"
#include "platform/http/http_client.hpp"

namespace morv_inference::lm_invoker {

// Explicit instantiation emits the template's members in this translation unit, using the bodies
// from the included definitions header. Other units can then link against them without including
// those bodies.
template class ProviderLMInvoker<platform::google_genai::Client, internal::google::Translator>;

using morv_inference::internal::key;

namespace {

using morv_core::Json;
using wire::google::Field;
using GKey = wire::google::Key;
namespace google_translator = internal::google;

constexpr std::string_view kTokenCountWarning =
    "Due to limitations in the Google GenAI SDK (https://github.com/googleapis/python-genai/issues/"
    "1064), input token counting for system instructions, response schemas, tools, native tools, "
    "and data stores is currently not supported. The reported token count may be lower than the "
    "actual token usage when these features are enabled.";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

// With no setting given, thinking is on exactly when the model name contains the substring for
// models that require it. A setting that normalizes to disabled is rejected for such a model
// instead of being quietly switched on.
schema::ThinkingConfig GoogleLMInvoker::resolve_thinking(
    const std::string& model_name, const std::optional<ThinkingArg>& thinking) {
  const bool required = contains(model_name, REQUIRE_THINKING_MODEL_SUBSTRING);
  if (!thinking)
    return schema::ThinkingConfig::create(required, std::nullopt, Json::object());
  schema::ThinkingConfig config = _normalize_thinking_config(*thinking);
  if (required && !config.enabled)
    throw morv_core::ValueError("`thinking` must be enabled for '" + model_name + "'.");
  return config;
}

std::shared_ptr<GoogleLMInvoker> GoogleLMInvoker::create(std::string model_name,
                                                         GoogleInvokerArgs args,
                                                         LMInvokerOptions options) {
  // A plain false in options.thinking looks the same as its default, so it counts as not given.
  // For a model that requires thinking, options.thinking = false therefore yields enabled
  // thinking, whereas a disabled args.thinking throws. When both are set, args.thinking takes
  // precedence.
  std::optional<ThinkingArg> thinking = args.thinking;
  const bool default_thinking =
      std::holds_alternative<bool>(options.thinking) && !std::get<bool>(options.thinking);
  if (!thinking && !default_thinking)
    thinking = options.thinking;
  // Must run before model_name is moved into the model id below, since the check depends on the
  // name.
  options.thinking = resolve_thinking(model_name, thinking);
  schema::ModelId model_id{schema::ModelProvider::kGoogle, std::move(model_name), std::nullopt};
  return initialized(std::shared_ptr<GoogleLMInvoker>(
      new GoogleLMInvoker(std::move(model_id), std::move(args), std::move(options))));
}

std::shared_ptr<BaseLMInvoker> GoogleLMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  constexpr std::string_view kName = "GoogleLMInvoker";
  internal::check_invoker_kwargs(
      kwargs, kName,
      {"model_name", "api_key", "credentials_path", "credentials_info", "project_id", "location",
       "model_kwargs", "data_stores", "auto_upload"});
  std::string model_name = morv_inference::internal::required_model_name(kwargs, kName);
  GoogleInvokerArgs args;
  args.api_key = morv_inference::internal::secret_text_kwarg(kwargs, "api_key", kName);
  auto text = [&](std::string_view name) {
    return morv_inference::internal::text_kwarg(kwargs, name, kName);
  };
  args.credentials_path = text("credentials_path");
  args.project_id = text("project_id");
  args.location = text("location").value_or(args.location);
  args.credentials_info =
      morv_inference::internal::mapping_kwarg(kwargs, "credentials_info", kName);
  args.model_kwargs = morv_inference::internal::model_kwargs_kwarg(kwargs, kName);
  args.data_stores = internal::data_stores_kwarg(kwargs, kName);
  // Accepts a ready config object, a JSON boolean or a JSON description of the config. JSON null
  // leaves the argument unset, so initialize chooses the default by backend.
  if (const auto* upload = kwargs.get_object<schema::AutoUploadConfig>("auto_upload")) {
    args.auto_upload = *upload;
  } else if (kwargs.contains("auto_upload") && kwargs.is_json("auto_upload")) {
    const Json& upload = kwargs.json("auto_upload");
    if (upload.is_boolean())
      args.auto_upload = upload.get<bool>();
    else if (!upload.is_null())
      args.auto_upload = schema::AutoUploadConfig::from_json(upload);
  }
  LMInvokerOptions options = LMInvokerOptions::from_kwargs(kwargs);
  // Copied only when the caller named it, so an explicit false arrives in args.thinking and is not
  // mistaken for the default in create.
  if (kwargs.contains("thinking"))
    args.thinking = options.thinking;
  // Built by name without any credential, a missing key is told now, by its
  // variables, rather than as a failed call.
  const bool credentials_given = (args.api_key && !args.api_key->empty()) ||
                                 args.credentials_path || args.credentials_info ||
                                 args.model_kwargs.contains(key(Field::API_KEY)) ||
                                 args.model_kwargs.value(key(GKey::VERTEXAI), Json()) == true;
  if (!credentials_given && !platform::google_genai::api_key_from_environment()) {
    throw morv_core::ValueError(
        "If credentials are not provided, the GOOGLE_API_KEY or GEMINI_API_KEY environment "
        "variable must be set.");
  }
  return create(std::move(model_name), std::move(args), std::move(options));
}

GoogleLMInvoker::GoogleLMInvoker(schema::ModelId model_id, GoogleInvokerArgs args,
                                 LMInvokerOptions options)
    : ProviderLMInvoker(std::move(model_id), std::move(options)), args_(std::move(args)) {
  // The image-generation flag depends on the name alone and is fixed here; _build_config passes it
  // on at each rebuild. A model id without a name is treated as an empty name.
  const std::string name = model_name().value_or(std::string());
  image_generation_model_ = contains(name, IMAGE_GENERATION_MODEL_SUBSTRING);
  data_stores_ = args_.data_stores.value_or(std::vector<schema::AttachmentStore>{});
}

// build_client_params has to come before the upload settings, because is_vertex reads the
// parameters it stores, and before registration, because the identity is built from them.
void GoogleLMInvoker::initialize() {
  BaseLMInvoker::initialize();
  build_client_params();
  // When unset, automatic upload is on for API-key use and off for Vertex AI. The default
  // therefore never triggers the error below; an explicit true or an enabled config does so on
  // Vertex AI.
  if (!args_.auto_upload) {
    auto_upload_ = schema::AutoUploadConfig::create(!is_vertex());
  } else if (const bool* enabled = std::get_if<bool>(&*args_.auto_upload)) {
    auto_upload_ = schema::AutoUploadConfig::create(*enabled);
  } else {
    auto_upload_ = std::get<schema::AutoUploadConfig>(*args_.auto_upload);
  }
  if (is_vertex() && auto_upload_.enabled)
    throw morv_core::ValueError(
        "`auto_upload` is not supported with Google Vertex AI authentication.");
  // client_params_ names a service account by its email alone. Adding the private key id keeps two
  // keys of one account from sharing an identity.
  Json identity = client_params_;
  if (const auto& account = client_options_.credentials)
    identity[key(Field::CREDENTIALS)] = account->client_email + "/" + account->private_key_id;
  // The parameters carry the API key in masked form, so the real key is handed over separately for
  // the identity.
  register_client(client_config(),
                  client_management::identity_with_secret(std::move(identity), Field::API_KEY,
                                                          client_options_.api_key),
                  BaseLMInvoker::model_id_);
}

// Layers the settings from weakest to strongest: model keyword arguments, then the retry timeout,
// then the invoker's own credentials. Each step updates client_options_ and the JSON view
// together; the two must stay in agreement, because one makes the client and the other identifies
// it.
void GoogleLMInvoker::build_client_params() {
  args_.model_kwargs =
      morv_inference::internal::model_kwargs_mapping(args_.model_kwargs, class_name());
  Json params = args_.model_kwargs;
  // The client reads its own arguments; the invoker lays the retry timeout
  // and the credentials over them.
  client_options_ = platform::google_genai::ClientOptions::from_json(params);
  // The raw key stays in client_options_, and the JSON view gets the masked text in its place.
  if (client_options_.api_key) {
    params[key(Field::API_KEY)] = client_options_.api_key->masked();
  }
  if (client_options_.credentials) {
    params[key(Field::CREDENTIALS)] = client_options_.credentials->client_email;
  }
  // An absent, zero or negative timeout is written as null. The new object replaces any HTTP
  // options from the keyword arguments in the JSON view, while in client_options_ only the timeout
  // is overwritten.
  const auto& timeout = retry_config().timeout;
  const Json http_options = {{key(GKey::TIMEOUT), timeout && *timeout > 0
                                                      ? Json(*timeout * SECONDS_TO_MILLISECONDS)
                                                      : Json()}};
  params[key(GKey::HTTP_OPTIONS)] = http_options;
  // Parsing the same JSON through from_json gives the timeout in whatever form ClientOptions uses,
  // so no second conversion is kept here.
  client_options_.timeout =
      platform::google_genai::ClientOptions::from_json({{key(GKey::HTTP_OPTIONS), http_options}})
          .timeout;

  // A service account given among the model keyword arguments counts as
  // the invoker's own when the invoker is given no credential itself.
  std::optional<Json> account_info = args_.credentials_info;
  const bool own_credential = args_.api_key || args_.credentials_path || args_.credentials_info;
  if (auto given = args_.model_kwargs.find(Field::CREDENTIALS);
      !own_credential && given != args_.model_kwargs.end() && given->is_object()) {
    account_info = *given;
  }
  const morv_core::Kwargs auth = utils::build_google_auth_params(
      args_.api_key, args_.credentials_path, account_info, args_.project_id, args_.location);
  // At most one branch applies, with the API key first. If neither entry is present, the
  // credentials parsed from the keyword arguments remain in force.
  if (auth.contains(Field::API_KEY)) {
    client_options_.api_key = auth.object<morv_core::SecretString>(Field::API_KEY);
    params[key(Field::API_KEY)] = client_options_.api_key->masked();
  } else if (auth.contains(Field::CREDENTIALS)) {
    const auto& account =
        auth.object<std::shared_ptr<const platform::google_genai::ServiceAccountCredentials>>(
            Field::CREDENTIALS);
    const Json& project = auth.json(Field::PROJECT);
    const Json& location = auth.json(Field::LOCATION);
    // A service account implies Vertex AI, so the flag is set in both the options and the JSON
    // view; is_vertex sees the latter. A project or location that is not a string becomes an unset
    // option.
    client_options_.vertexai = true;
    client_options_.credentials = *account;
    client_options_.project =
        project.is_string() ? std::optional(project.get<std::string>()) : std::nullopt;
    client_options_.location =
        location.is_string() ? std::optional(location.get<std::string>()) : std::nullopt;
    params[key(GKey::VERTEXAI)] = true;
    params[key(Field::CREDENTIALS)] = account->client_email;
    params[key(Field::PROJECT)] = project;
    params[key(Field::LOCATION)] = location;
    // Uses the timeout set in client_options_ above, so this must stay after the retry timeout has
    // been applied.
    token_source_ = utils::build_google_token_source(*account, client_options_.timeout);
  }
  client_params_ = std::move(params);
}

// Answers false until build_client_params has stored its result. Vertex AI can be chosen by a
// service account or by a vertexai entry in the keyword arguments, and only a JSON true counts,
// not the string "true".
bool GoogleLMInvoker::is_vertex() const {
  auto it = client_params_.find(GKey::VERTEXAI);
  return it != client_params_.end() && *it == true;
}

// Works on a copy of the options, so adding the token source and a configured HTTP client leaves
// client_options_ unchanged for the next call. An HTTP client from the client configuration takes
// the place of one already in the options.
std::shared_ptr<GoogleLMInvoker::Client> GoogleLMInvoker::create_client() {
  platform::google_genai::ClientOptions options = client_options_;
  options.token_source = token_source_;
  if (client_config() && client_config()->http_client())
    options.http_client = client_config()->http_client();
  return std::make_shared<Client>(
      std::make_shared<platform::google_genai::Client>(std::move(options)));
}

const std::set<schema::AttachmentType>& GoogleLMInvoker::_supported_attachments() const {
  static const std::set<schema::AttachmentType> kSupported = {
      schema::AttachmentType::kAudio, schema::AttachmentType::kDocument,
      schema::AttachmentType::kImage, schema::AttachmentType::kVideo};
  return kSupported;
}

// Narrower than _supported_attachments: audio and video are accepted as attachments but are not
// listed for passing by URL.
const std::set<schema::AttachmentType>& GoogleLMInvoker::_supported_url_attachments() const {
  static const std::set<schema::AttachmentType> kSupported = {schema::AttachmentType::kDocument,
                                                              schema::AttachmentType::kImage};
  return kSupported;
}

const std::set<schema::NativeToolType>& GoogleLMInvoker::_supported_native_tools() const {
  static const std::set<schema::NativeToolType> kSupported = {
      schema::NativeToolType::kCodeInterpreter, schema::NativeToolType::kDataStore,
      schema::NativeToolType::kImageGeneration, schema::NativeToolType::kWebSearch};
  return kSupported;
}

// The setting turns off automatic function calling. The object is static because callers receive a
// reference to it.
const Json& GoogleLMInvoker::_default_config() const {
  static const Json kDefault = {
      {key(GKey::AUTOMATIC_FUNCTION_CALLING), {{key(GKey::DISABLE), true}}}};
  return kDefault;
}

std::string GoogleLMInvoker::_get_otel_provider_name() const {
  return std::string(is_vertex() ? schema::OTelProvider::GOOGLE_VERTEXAI
                                 : schema::OTelProvider::GOOGLE_GENAI);
}

void GoogleLMInvoker::_build_config() {
  // Computed aside and committed whole, so a failure leaves the invoker as
  // it was.
  google_translator::ConfigInputs inputs;
  // The inputs mostly point at the invoker's members instead of copying them, so they are meant
  // for this one synchronous build_config call.
  inputs.model_name = model_name().value_or(std::string());
  inputs.image_generation_model = image_generation_model_;
  inputs.data_stores = &data_stores_;
  inputs.tools = &tools();
  inputs.native_tools = &native_tools();
  inputs.response_schema = &response_schema();
  inputs.thinking = &thinking();
  google_translator::BuiltConfig built = google_translator::build_config(inputs, _logger());
  // The tool list that build_config returns replaces the one it was given, so a later rebuild
  // starts from this result. set_data_stores relies on this and removes the data store entries
  // first.
  native_tools_ = std::move(built.native_tools);
  image_generation_tool_ = built.image_generation;
  builtin_config_ = std::move(built.config);
}

// Swaps the stores and rebuilds, or restores the old state and rethrows. The built configuration
// needs no saved copy, because _build_config assigns its members only after the build has
// succeeded.
void GoogleLMInvoker::set_data_stores(std::vector<schema::AttachmentStore> data_stores) {
  auto saved_stores = data_stores_;
  auto saved_native = native_tools_;
  try {
    data_stores_ = std::move(data_stores);
    // Drops data store tools that belong to the previous stores, so the rebuild cannot carry them
    // along with the new ones.
    std::erase_if(native_tools_, [](const schema::NativeTool& tool) {
      return tool.type == schema::NativeToolType::kDataStore;
    });
    _build_config();
  } catch (...) {
    data_stores_ = std::move(saved_stores);
    native_tools_ = std::move(saved_native);
    throw;
  }
}

// typeid is applied to the class name and not to the object, so a subclass that does not override
// this also reports GoogleLMInvoker.
const std::type_info& GoogleLMInvoker::_request_steps_class() const {
  return typeid(GoogleLMInvoker);
}

// Adds the image-generation value that the latest _build_config stored, so a context taken before
// a rebuild does not reflect the new tools.
internal::TranslatorContext GoogleLMInvoker::_translator_context() const {
  internal::TranslatorContext context = ProviderLMInvoker::_translator_context();
  context.image_generation = image_generation_tool_;
  return context;
}

boost::asio::awaitable<std::vector<schema::Message>> GoogleLMInvoker::_prepare_messages(
    std::vector<Message> messages) {
  // Merging comes first because the upload items are worked out from the merged list, and
  // auto_upload receives both; the list must not change in between.
  std::vector<Message> merged = _merge_adjacent_tool_result_messages(messages);
  std::vector<google_translator::UploadItem> items =
      google_translator::upload_items(merged, auto_upload_, _logger());
  // Returning early also avoids calling file() when there is nothing to upload.
  if (items.empty())
    co_return merged;
  // Each upload goes through the file namespace, which waits for the file to
  // be ACTIVE; the bound and the cancellation of the others stay here. The
  // namespace is fetched before the uploads start, so they never race to
  // create it.
  operations::FileOperations& files = file();
  co_return co_await google_translator::auto_upload(
      merged, items, auto_upload_.max_concurrency,
      [&files](const schema::attachment::Attachment& attachment)
          -> boost::asio::awaitable<schema::AttachmentPtr> {
        co_return std::make_shared<schema::attachment::UploadedAttachment>(
            co_await files.upload(attachment));
      });
}

boost::asio::awaitable<std::int64_t> GoogleLMInvoker::_count_input_tokens(Json messages,
                                                                          const Json& config) {
  // These features make the reported count too low, so a warning is logged, but the count is still
  // requested. `config` is consulted just for the system instruction.
  if (config.contains(key(GKey::SYSTEM_INSTRUCTION)) ||
      google_translator::schema_is_set(response_schema()) || !tools().empty() ||
      !native_tools().empty()) {
    _logger().warning(kTokenCountWarning);
  }
  const std::string model = model_name().value_or(std::string());
  Json result = co_await with_client([&](Client& client) -> boost::asio::awaitable<Json> {
    co_return co_await client->models().count_tokens(model, std::move(messages));
  });
  const Json& count = result.value(key(Field::TOTAL_TOKENS), Json());
  // The service leaves out a count of zero.
  if (count.is_null())
    co_return 0;
  // A whole number such as 12 is returned as it is, while 12.5 or the text "12" throws instead of
  // being rounded or parsed.
  if (!count.is_number_integer())
    throw morv_core::ValueError("The token count response has no whole 'totalTokens' count.");
  co_return count.get<std::int64_t>();
}

boost::asio::awaitable<schema::ContextWindow> GoogleLMInvoker::_get_context_window() {
  const std::string model = model_name().value_or(std::string());
  Json info = co_await with_client([&](Client& client) -> boost::asio::awaitable<Json> {
    co_return co_await client->models().get(model);
  });
  // A limit that is missing or not an integer becomes an unset value, so one unknown limit does
  // not hide the other. This is more lenient than the token count, which throws on a malformed
  // number.
  auto limit = [&info](std::string_view name) -> std::optional<std::int64_t> {
    const Json& value = info.value(key(name), Json());
    if (value.is_number_integer())
      return value.get<std::int64_t>();
    return std::nullopt;
  };
  co_return schema::ContextWindow::create(limit(Field::INPUT_TOKEN_LIMIT),
                                          limit(Field::OUTPUT_TOKEN_LIMIT));
}

namespace {

using GenAiOperationsScope = operations::ClientScope<platform::google_genai::Client>;

// A client made for each operation and closed (by its release) when the
// operation ends, on whatever path.
GenAiOperationsScope own_client_scope(
    std::function<std::shared_ptr<GoogleLMInvoker::Client>()> make_client) {
  // The captured factory lives in the closure and not in the coroutine frame, so the returned
  // scope object must outlive each operation it has started.
  return [make_client =
              std::move(make_client)](operations::ClientBody<platform::google_genai::Client> body)
             -> boost::asio::awaitable<void> {
    // The local shared pointer keeps the client alive across the suspension below and releases it
    // on normal return and on an exception alike.
    const std::shared_ptr<GoogleLMInvoker::Client> client = make_client();
    // The first dereference reaches the invoker's client wrapper, the second the platform client
    // that the operation body expects.
    co_await body(**client);
  };
}

}  // namespace

// The scope captures `this`, so the file operations must not be used after the invoker is gone.
// Running through with_client lets uploads share the client used for requests, unlike the batch
// and store operations.
std::unique_ptr<operations::FileOperations> GoogleLMInvoker::_create_file() {
  // The invoker's own client, in whichever of its lifecycles it runs.
  GenAiOperationsScope scope = [this](operations::ClientBody<platform::google_genai::Client> body)
      -> boost::asio::awaitable<void> {
    co_await with_client(
        [&body](Client& client) -> boost::asio::awaitable<void> { co_await body(*client); });
  };
  // The backend choice is read once, when the namespace is created. The polling interval is
  // converted to fractional seconds, so 500 milliseconds would be passed as 0.5.
  return std::make_unique<operations::GoogleFileOperations>(
      *this, std::move(scope), is_vertex(),
      std::chrono::duration<double>(args_.upload_status_interval).count());
}

// Batch jobs and stores get a client of their own for each operation.
std::unique_ptr<operations::BatchOperations> GoogleLMInvoker::_create_batch() {
  GenAiOperationsScope scope = own_client_scope([this] { return create_client(); });
  // The translator context is fetched for each response and not when the namespace is created, so
  // batch results are read with the tools and schema in force at that moment.
  auto parse = [this](const Json& response) -> boost::asio::awaitable<LMOutput> {
    co_return co_await google_translator::process_standard_output(response, _translator_context());
  };
  return std::make_unique<operations::GoogleBatchOperations>(*this, std::move(scope),
                                                             std::move(parse));
}

std::unique_ptr<operations::DataStoreOperations> GoogleLMInvoker::_create_data_store() {
  // The factory captures the invoker and calls create_client once per operation, so each one
  // starts from the client options and token source held at that time.
  GenAiOperationsScope scope = own_client_scope([this] { return create_client(); });
  return std::make_unique<operations::GoogleDataStoreOperations>(
      *this, std::move(scope), std::chrono::duration<double>(args_.upload_status_interval).count());
}

}  // namespace morv_inference::lm_invoker
