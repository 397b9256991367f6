/*
 * Turns embedding inputs into Google GenAI request contents and sends them through a registered
 * client, authenticating with either an API key or service account credentials. Initialization
 * folds the caller's extra client arguments, the retry timeout and the authentication into one
 * JSON parameter object, which then drives the client's construction, its identity, its timeout
 * and the telemetry provider name. Secrets stay out of that object and are held in separate
 * members. Each call formats its inputs to JSON first, and the provider step only gathers them
 * into one array and awaits the response.
 */
#include "morv_inference/em_invoker/google_em_invoker.hpp"

#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_inference/client_management/client_identity.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/em_invoker/internal/em_kwargs.hpp"
#include "morv_inference/em_invoker/wire/google.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/otel.hpp"
#include "morv_inference/utils/google.hpp"
#include "platform/google_genai/client.hpp"
#include "platform/google_genai/credentials.hpp"
#include "platform/google_genai/embeddings.hpp"
#include "platform/google_genai/token_source.hpp"
#include "platform/http/http_client.hpp"

namespace morv_inference::em_invoker {

namespace {

using morv_core::Json;
using GoogleKey = wire::google::Key;

// Accepted among the extra client arguments and read back when the client is built.
constexpr std::string_view kBaseUrl = "base_url";
constexpr std::string_view kGoogleClass = "GoogleEMInvoker";

using morv_inference::internal::key;

// Absent and non-string values, JSON null included, both come back as nullopt, so an unset project
// or location simply leaves the client option empty. An empty string is still returned as a value.
std::optional<std::string> text_param(const Json& params, std::string_view name) {
  auto it = params.find(name);
  return it != params.end() && it->is_string() ? std::optional(it->get<std::string>())
                                               : std::nullopt;
}

}  // namespace

std::shared_ptr<GoogleEMInvoker> GoogleEMInvoker::create(std::string model_name,
                                                         GoogleEMInvokerArgs args,
                                                         EMInvokerOptions options) {
  // The constructor only stores its arguments; parameters, credentials and client registration
  // come from `initialize`, which `init` runs once the object is held by a shared_ptr.
  schema::ModelId model_id{schema::ModelProvider::kGoogle, std::move(model_name)};
  return init(std::shared_ptr<GoogleEMInvoker>(
      new GoogleEMInvoker(std::move(model_id), std::move(args), std::move(options))));
}

std::shared_ptr<GoogleEMInvoker> GoogleEMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  static const std::vector<std::string_view> names =
      internal::argument_names({"model_name", "api_key", "credentials_path", "credentials_info",
                                "project_id", "location", "model_kwargs"});
  morv_core::from_kwargs(kwargs, "GoogleEMInvoker.__init__", names);
  std::string model_name = internal::required_model_name(kwargs, kGoogleClass);
  GoogleEMInvokerArgs args;
  args.api_key = internal::secret_text_kwarg(kwargs, "api_key", kGoogleClass);
  args.credentials_path = internal::text_kwarg(kwargs, "credentials_path", kGoogleClass);
  args.credentials_info = internal::mapping_kwarg(kwargs, "credentials_info", kGoogleClass);
  args.project_id = internal::text_kwarg(kwargs, "project_id", kGoogleClass);
  // Assigned only when given, so an omitted location keeps the default of `GoogleEMInvokerArgs`.
  if (auto location = internal::text_kwarg(kwargs, "location", kGoogleClass)) {
    args.location = std::move(*location);
  }
  args.model_kwargs = internal::read_model_kwargs(kwargs, kGoogleClass).json;
  return create(std::move(model_name), std::move(args), EMInvokerOptions::from_kwargs(kwargs));
}

GoogleEMInvoker::GoogleEMInvoker(schema::ModelId model_id, GoogleEMInvokerArgs args,
                                 EMInvokerOptions options)
    : ProviderEMInvoker(std::move(model_id), std::move(options)), args_(std::move(args)) {}

void GoogleEMInvoker::initialize() {
  // A prefix test, so a model name that adds a suffix to the multimodal model's name also counts
  // as multimodal.
  mix_modalities_ = model_name().value_or("").starts_with(GOOGLE_MULTIMODAL_EMBEDDING_MODEL);
  BaseEMInvoker::initialize();
  // Works on a copy, leaving `args_` as passed; model_kwargs that are not an object count as
  // empty.
  Json params = args_.model_kwargs.is_object() ? args_.model_kwargs : Json::object();
  for (const auto& [name, value] : params.items()) {
    // An API key or credentials placed in model_kwargs are refused here like any unknown name;
    // they have to come through their own arguments.
    if (name != GoogleKey::VERTEXAI && name != GoogleKey::PROJECT && name != GoogleKey::LOCATION &&
        name != kBaseUrl && name != GoogleKey::HTTP_OPTIONS) {
      throw morv_core::TypeError("Client.__init__() got an unexpected keyword argument '" + name +
                                 "'");
    }
  }
  const auto& timeout = retry_config().timeout;
  // The retry timeout is the sole source of this entry: it replaces any value from model_kwargs.
  // Seconds become milliseconds, so 2.5 is stored as 2500; a missing, zero or negative timeout is
  // stored as null, which `client_timeout` later reads as no limit asked for.
  params[key(GoogleKey::HTTP_OPTIONS)] = {
      {key(GoogleKey::TIMEOUT),
       timeout && *timeout > 0 ? Json(*timeout * SECONDS_TO_MILLISECONDS) : Json()}};

  const morv_core::Kwargs auth =
      utils::build_google_auth_params(args_.api_key, args_.credentials_path, args_.credentials_info,
                                      args_.project_id, args_.location);
  // With an API key, the vertexai, project and location entries stay as model_kwargs gave them.
  // With credentials, all three are overwritten from the authentication result.
  if (auth.contains(GoogleKey::API_KEY)) {
    api_key_ = auth.object<morv_core::SecretString>(GoogleKey::API_KEY);
    // Only the masked form enters the parameters; the real key stays in `api_key_`.
    params[key(GoogleKey::API_KEY)] = api_key_->masked();
  } else if (auth.contains(GoogleKey::CREDENTIALS)) {
    service_account_ =
        auth.object<std::shared_ptr<const platform::google_genai::ServiceAccountCredentials>>(
            GoogleKey::CREDENTIALS);
    params[key(GoogleKey::VERTEXAI)] = true;
    // The email stands in for the whole credentials, keeping the private key out of the parameters
    // while still telling accounts apart.
    params[key(GoogleKey::CREDENTIALS)] = service_account_->client_email;
    params[key(GoogleKey::PROJECT)] = auth.json(GoogleKey::PROJECT);
    params[key(GoogleKey::LOCATION)] = auth.json(GoogleKey::LOCATION);
  }
  // Must precede the token source and the registration: `client_timeout` and the identity both
  // read `client_params_`.
  client_params_ = std::move(params);
  if (service_account_) {
    token_source_ = utils::build_google_token_source(*service_account_, client_timeout());
  }
  // The parameters show no secret: the key enters the identity as a digest.
  register_provider_client(
      client_management::identity_with_secret(client_params_, GoogleKey::API_KEY, api_key_));
}

std::shared_ptr<platform::google_genai::Client> GoogleEMInvoker::create_provider_client() {
  platform::google_genai::ClientOptions options;
  // The key and the credentials come from the members, since the parameters hold just a masked key
  // and an email.
  options.api_key = api_key_;
  options.vertexai = is_vertex();
  if (service_account_) {
    options.credentials = *service_account_;
  }
  options.project = text_param(client_params_, GoogleKey::PROJECT);
  options.location = text_param(client_params_, GoogleKey::LOCATION);
  options.base_url = text_param(client_params_, kBaseUrl);
  options.timeout = client_timeout();
  options.token_source = token_source_;
  return std::make_shared<platform::google_genai::Client>(std::move(options));
}

const std::set<schema::AttachmentType>& GoogleEMInvoker::_supported_attachments() const {
  static const std::set<schema::AttachmentType> kSupported = {
      schema::AttachmentType::kAudio, schema::AttachmentType::kDocument,
      schema::AttachmentType::kImage, schema::AttachmentType::kVideo};
  return kSupported;
}

std::vector<FormattedContent> GoogleEMInvoker::_format_content(
    std::vector<EMContent> content) const {
  // Yields exactly one entry per input, in order, which the base's check of vector count against
  // input count relies on. A tuple becomes a single nested array: "a" followed by the tuple ("b",
  // image) gives two entries, the text and an array of two parts.
  std::vector<FormattedContent> formatted;
  formatted.reserve(content.size());
  for (const EMContent& item : content) {
    if (const auto* tuple = std::get_if<schema::EMTuple>(&item)) {
      Json parts = Json::array();
      for (const schema::EMPart& member : *tuple) {
        parts.push_back(_parse_content(member));
      }
      // Index 1 selects the Json alternative explicitly; `_invoke` reads every entry with
      // `std::get<Json>`, which would throw on the other one.
      formatted.emplace_back(std::in_place_index<1>, std::move(parts));
    } else if (const auto* text = std::get_if<std::string>(&item)) {
      formatted.emplace_back(std::in_place_index<1>, _parse_content(schema::EMPart(*text)));
    } else {
      formatted.emplace_back(std::in_place_index<1>,
                             _parse_content(schema::EMPart(std::get<schema::AttachmentPtr>(item))));
    }
  }
  return formatted;
}

Json GoogleEMInvoker::_parse_attachment(const schema::attachment::Attachment& content) const {
  return platform::google_genai::part_from_bytes(content.data, content.mime_type);
}

Json GoogleEMInvoker::_parse_text(const std::string& content) const {
  return content;
}

std::string GoogleEMInvoker::_get_otel_provider_name() const {
  return std::string(is_vertex() ? morv_inference::schema::OTelProvider::GOOGLE_VERTEXAI
                                 : morv_inference::schema::OTelProvider::GOOGLE_GENAI);
}

bool GoogleEMInvoker::is_vertex() const {
  auto it = client_params_.find(GoogleKey::VERTEXAI);
  // Only the JSON boolean true counts, whether set by the credentials branch or by the caller's
  // model_kwargs.
  return it != client_params_.end() && *it == true;
}

std::chrono::milliseconds GoogleEMInvoker::client_timeout() const {
  auto options = client_params_.find(GoogleKey::HTTP_OPTIONS);
  const Json timeout =
      options != client_params_.end() ? options->value(key(GoogleKey::TIMEOUT), Json()) : Json();
  // No timeout asked for: a day stands for none, the client needs a bound.
  return timeout.is_number() && timeout.get<double>() > 0
             ? std::chrono::milliseconds(static_cast<std::int64_t>(timeout.get<double>()))
             : std::chrono::milliseconds(std::chrono::hours(24));
}

boost::asio::awaitable<std::vector<Vector>> GoogleEMInvoker::_invoke(
    const std::vector<FormattedContent>& content, const Json& hyperparameters) {
  Json contents = Json::array();
  for (const FormattedContent& item : content) {
    contents.push_back(std::get<Json>(item));
  }
  const std::string model = model_name().value_or("");
  // The lambda captures by reference; `contents` and `model` live in this coroutine's frame, which
  // the co_await keeps alive until the request has finished.
  co_return co_await with_client([&](ProviderClient& client) {
    return platform::google_genai::embed_content(*client, model, contents, hyperparameters);
  });
}

}  // namespace morv_inference::em_invoker
