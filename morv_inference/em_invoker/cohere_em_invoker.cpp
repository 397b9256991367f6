/*
 * Turns a mixed list of texts and images into at most two embed requests and puts the answered
 * vectors back in input order. `from_kwargs` reads named arguments and passes them to `create`,
 * which resolves the key and constructs the object; `initialize` then checks the arguments and
 * fills the client options. `_invoke` relies on those options through the client and on
 * `is_multimodal_` through `_parse_attachment`. The base class calls it inside its retry, so it
 * starts from the same content at each attempt and keeps no state between them.
 */
#include "morv_inference/em_invoker/cohere_em_invoker.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/utils.hpp"
#include "morv_inference/client_management/client_identity.hpp"
#include "morv_inference/em_invoker/internal/em_kwargs.hpp"
#include "morv_inference/em_invoker/wire/cohere.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "platform/embedding_reader.hpp"

namespace morv_inference::em_invoker {

namespace {

using morv_core::Json;
using CohereKey = wire::cohere::Key;

constexpr std::string_view kCohereClass = "CohereEMInvoker";

constexpr std::string_view kTruncationWarning =
    "Auto truncation (END) is deprecated and will be removed in version 0.7. To keep truncation "
    "behavior, pass either:\n"
    "  1. truncation_config=TruncationConfig(...), or\n"
    "  2. default_hyperparameters={'truncate': 'END'}\n"
    "In 0.7, inputs exceeding token limits will raise an error instead of being silently "
    "truncated.";

// The request of one kind of input: the list under `kind`, the model, then
// the hyperparameters. An argument given twice is refused as the client
// library refuses it.
Json embed_body(std::string_view kind, Json inputs, const std::string& model,
                const Json& hyperparameters) {
  // For kind "texts", inputs ["a"], model "embed-v4.0" and hyperparameters {"input_type":
  // "search_document"}, the body is {"texts": ["a"], "model": "embed-v4.0", "input_type":
  // "search_document"}.
  Json body = Json::object();
  body[std::string(kind)] = std::move(inputs);
  body["model"] = model;
  for (const auto& [name, value] : hyperparameters.items()) {
    // Both input names are refused whichever kind is being built, so a hyperparameter can neither
    // replace the inputs nor add the other kind to the same request.
    if (name == "texts" || name == "images" || name == "model") {
      throw morv_core::TypeError(
          "AsyncClientV2.embed() got multiple values for keyword argument '" + name + "'");
    }
    body[name] = value;
  }
  return body;
}

}  // namespace

std::shared_ptr<CohereEMInvoker> CohereEMInvoker::create(std::string model_name,
                                                         CohereEMInvokerArgs args,
                                                         EMInvokerOptions options) {
  // The key is settled before construction, so `args_` already holds it when `initialize` copies
  // it into the client options.
  args.api_key = required_key(args.api_key, "COHERE_API_KEY");
  schema::ModelId model_id{schema::ModelProvider::kCohere, std::move(model_name)};
  // Uses `new` because the constructor is protected and `std::make_shared` could not reach it.
  return init(std::shared_ptr<CohereEMInvoker>(
      new CohereEMInvoker(std::move(model_id), std::move(args), std::move(options))));
}

std::shared_ptr<CohereEMInvoker> CohereEMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  // The accepted names are this class's own followed by the base options, gathered once. An
  // argument added to `CohereEMInvokerArgs` needs its name here as well as a read below.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all = {"model_name", "api_key", "base_url", "model_kwargs",
                                         "input_type"};
    all.insert(all.end(), EMInvokerOptions::names().begin(), EMInvokerOptions::names().end());
    return all;
  }();
  morv_core::from_kwargs(kwargs, "CohereEMInvoker.__init__", names);
  std::string model_name = internal::required_model_name(kwargs, kCohereClass);
  CohereEMInvokerArgs args;
  args.api_key = internal::secret_text_kwarg(kwargs, "api_key", kCohereClass);
  args.base_url = internal::text_kwarg(kwargs, "base_url", kCohereClass);
  args.model_kwargs = internal::read_model_kwargs(kwargs, kCohereClass).json;
  // Without the argument the struct's default, "search_document", stays.
  if (auto input_type = internal::text_kwarg(kwargs, "input_type", kCohereClass)) {
    args.input_type = std::move(*input_type);
  }
  return create(std::move(model_name), std::move(args), EMInvokerOptions::from_kwargs(kwargs));
}

CohereEMInvoker::CohereEMInvoker(schema::ModelId model_id, CohereEMInvokerArgs args,
                                 EMInvokerOptions options)
    : ProviderEMInvoker(std::move(model_id), std::move(options)), args_(std::move(args)) {}

void CohereEMInvoker::initialize() {
  // Must come first: it fills the retry configuration, whose timeout is read below for the client.
  BaseEMInvoker::initialize();
  morv_core::validate_enum<wire::cohere::CohereInputType>(args_.input_type);
  morv_core::check_optional_packages("cohere", {"cohere"});
  Json client_kwargs = args_.model_kwargs.is_object() ? args_.model_kwargs : Json::object();
  // The key has its own argument. Refusing it here also keeps a second key out of the options from
  // which the client's identity is made.
  if (client_kwargs.contains("api_key")) {
    throw morv_core::TypeError(
        "AsyncClientV2.__init__() got multiple values for keyword argument 'api_key'");
  }
  // Replaces a timeout given in `model_kwargs`; without a limit in the retry policy the entry
  // becomes null. The base URL below differs: it replaces the entry only when the argument was
  // given.
  client_kwargs[std::string(CohereKey::TIMEOUT)] =
      retry_config().timeout ? Json(*retry_config().timeout) : Json();
  if (args_.base_url) {
    client_kwargs[std::string(CohereKey::BASE_URL)] = *args_.base_url;
  }
  client_options_ = platform::cohere::ClientV2Options::read(client_kwargs);
  // Set after `read`, so the secret does not pass through the plain JSON of `client_kwargs`.
  client_options_.api_key = args_.api_key;
  const std::string name = model_name().value_or("");
  // One matching ending is enough: "embed-english-v3.0" ends with "v3.0" and sets the flag, while
  // a name ending in "v2.0" leaves it false.
  for (std::string_view ending : MULTIMODAL_MODEL_VERSION) {
    is_multimodal_ = is_multimodal_ || name.ends_with(ending);
  }
  // Comes last because `create_provider_client` builds from `client_options_`, which must be
  // complete before a client is requested.
  register_provider_client(
      client_management::identity_with_secret(client_kwargs, "api_key", args_.api_key));
}

std::shared_ptr<platform::cohere::AsyncClientV2> CohereEMInvoker::create_provider_client() {
  return std::make_shared<platform::cohere::AsyncClientV2>(client_options_);
}

// Lists images for text-only models too, so the base's validation lets them through. The refusal
// that depends on the model is in `_parse_attachment`.
const std::set<schema::AttachmentType>& CohereEMInvoker::_supported_attachments() const {
  static const std::set<schema::AttachmentType> kImages = {schema::AttachmentType::kImage};
  return kImages;
}

Json CohereEMInvoker::_format_hyperparameters(Json hyperparameters, bool /*is_list_input*/) const {
  if (!hyperparameters.is_object()) {
    hyperparameters = Json::object();
  }
  // Plain assignment overwrites a caller's value: with the default argument, a call passing
  // "search_query" still sends "search_document".
  hyperparameters[std::string(CohereKey::INPUT_TYPE)] = args_.input_type;
  return hyperparameters;
}

Json CohereEMInvoker::_parse_attachment(const schema::attachment::Attachment& content) const {
  if (!is_multimodal_) {
    throw morv_core::ValueError("The '" + model_name().value_or("") +
                                "' model does not support attachments.");
  }
  return content.to_data_url();
}

boost::asio::awaitable<std::vector<Vector>> CohereEMInvoker::_invoke(
    const std::vector<FormattedContent>& content, const Json& hyperparameters) {
  if (!truncation_config() && !hyperparameters.contains(std::string(CohereKey::TRUNCATE))) {
    _logger().warning(kTruncationWarning);
  }
  Json texts = Json::array();
  Json images = Json::array();
  // Where each answer goes back: the position of the k-th text and image.
  std::vector<std::size_t> text_at;
  // For "a", an image, "b", the texts are ["a", "b"] with `text_at` [0, 2], and `image_at` is [1].
  std::vector<std::size_t> image_at;
  for (std::size_t position = 0; position < content.size(); ++position) {
    const auto* input = std::get_if<EMContent>(&content[position]);
    // `input` is null when the item is already formatted JSON. Both tests then give null and the
    // item reaches the TypeError, as does a tuple.
    if (const auto* text = input ? std::get_if<std::string>(input) : nullptr) {
      texts.push_back(*text);
      text_at.push_back(position);
    } else if (const auto* image = input ? std::get_if<schema::AttachmentPtr>(input) : nullptr) {
      // Refused here, inside the call, for a text-only model: no request yet.
      images.push_back(_parse_content(*image));
      image_at.push_back(position);
    } else {
      throw morv_core::TypeError("CohereEMInvoker embeds texts and images only");
    }
  }
  const std::string model = model_name().value_or("");
  // The service takes texts or images in one request, not both.
  std::vector<Vector> vectors(content.size());
  // Moves the k-th answer to the position recorded for the k-th input: two vectors for positions
  // [0, 2] fill slots 0 and 2. The loop stops at the shorter list, so a wrong count cannot index
  // out of range before it is reported below.
  const auto place = [&vectors](std::vector<Vector> answered,
                                const std::vector<std::size_t>& positions) {
    for (std::size_t k = 0; k < answered.size() && k < positions.size(); ++k) {
      vectors[positions[k]] = std::move(answered[k]);
    }
    if (answered.size() != positions.size()) {
      // The type matters: `checked_invoke` in the base catches exactly this one and turns it into
      // a `ProviderInternalError`.
      throw platform::MalformedEmbeddingError(
          "Malformed embedding answer: " + std::to_string(answered.size()) + " vectors for " +
          std::to_string(positions.size()) + " inputs.");
    }
  };
  // Both bodies are built before a client is asked for, so a refused hyperparameter fails without
  // any request.
  std::optional<Json> image_body;
  std::optional<Json> text_body;
  if (!image_at.empty()) {
    image_body = embed_body("images", std::move(images), model, hyperparameters);
  }
  // An empty input list has neither texts nor images and still gets a text request, with an empty
  // list.
  if (!text_at.empty() || image_at.empty()) {
    text_body = embed_body("texts", std::move(texts), model, hyperparameters);
  }
  // The lambda refers to locals of this coroutine, which stay alive because it is suspended here
  // until the work ends. The requests run one after the other on the same client, and a failure of
  // the first skips the second.
  co_await with_client([&](ProviderClient& client) -> boost::asio::awaitable<void> {
    if (text_body) {
      place(co_await client->embed(*text_body), text_at);
    }
    if (image_body) {
      place(co_await client->embed(*image_body), image_at);
    }
  });
  co_return vectors;
}

}  // namespace morv_inference::em_invoker
