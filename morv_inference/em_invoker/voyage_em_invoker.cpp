/*
 * Embeds content through the Voyage client in one of three modes: standard, multimodal or
 * contextualized. initialize() picks the mode from the model name's prefix, and that choice then
 * steers which attachments are listed, how items are formatted and which client call is made.
 * _format_content turns items into JSON inputs with the help of the _parse methods. _invoke
 * combines them with the model, input type and hyperparameters and sends them together in one
 * client call.
 */
#include "morv_inference/em_invoker/voyage_em_invoker.hpp"

#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/utils.hpp"
#include "morv_inference/client_management/client_identity.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/em_invoker/internal/em_kwargs.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "platform/embedding_reader.hpp"

namespace morv_inference::em_invoker {

namespace {

using morv_core::Json;
using wire::voyage::EmbedMode;
using VoyageKey = wire::voyage::Key;
using VoyagePart = wire::voyage::InputType;

constexpr std::string_view kVoyageClass = "VoyageEMInvoker";

// The type name is both the value of the type entry and the key that holds the data, so a part of
// type T reads {type: T, T: value}.
Json part(std::string_view type, Json value) {
  Json record = Json::object();
  record[std::string(VoyageKey::TYPE)] = type;
  record[std::string(type)] = std::move(value);
  return record;
}

// Goes by the MIME prefix alone: "video/mp4" is a video, and the callers treat whatever fails this
// test as an image.
bool is_video(const schema::attachment::Attachment& content) {
  return content.mime_type.starts_with("video");
}

}  // namespace

std::shared_ptr<VoyageEMInvoker> VoyageEMInvoker::create(std::string model_name,
                                                         VoyageEMInvokerArgs args,
                                                         EMInvokerOptions options) {
  // Resolved before the invoker is constructed, so a failure here leaves nothing half built. The
  // result is stored in api_key_, while args_.api_key stays as the caller gave it; later code
  // should read api_key_.
  morv_core::SecretString key = required_key(args.api_key, "VOYAGE_API_KEY");
  schema::ModelId model_id{schema::ModelProvider::kVoyage, std::move(model_name)};
  return init(std::shared_ptr<VoyageEMInvoker>(new VoyageEMInvoker(
      std::move(model_id), std::move(key), std::move(args), std::move(options))));
}

std::shared_ptr<VoyageEMInvoker> VoyageEMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  // The lambda runs once, on the first call, and joins this class's own argument names with those
  // of the shared options.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all = {"model_name", "api_key", "model_kwargs", "input_type"};
    all.insert(all.end(), EMInvokerOptions::names().begin(), EMInvokerOptions::names().end());
    return all;
  }();
  morv_core::from_kwargs(kwargs, "VoyageEMInvoker.__init__", names);
  std::string model_name = internal::required_model_name(kwargs, kVoyageClass);
  VoyageEMInvokerArgs args;
  args.api_key = internal::secret_text_kwarg(kwargs, "api_key", kVoyageClass);
  args.model_kwargs = internal::read_model_kwargs(kwargs, kVoyageClass).json;
  // An absent input_type leaves the default of VoyageEMInvokerArgs in place; assigning without
  // this test could replace it.
  if (kwargs.contains("input_type")) {
    args.input_type = internal::text_kwarg(kwargs, "input_type", kVoyageClass);
  }
  return create(std::move(model_name), std::move(args), EMInvokerOptions::from_kwargs(kwargs));
}

VoyageEMInvoker::VoyageEMInvoker(schema::ModelId model_id, morv_core::SecretString api_key,
                                 VoyageEMInvokerArgs args, EMInvokerOptions options)
    : ProviderEMInvoker(std::move(model_id), std::move(options)),
      api_key_(std::move(api_key)),
      args_(std::move(args)) {}

// Settles the mode and the client options, both of which later methods depend on. Registration
// comes last, so a rejected key or input type stops the method before a client is registered.
void VoyageEMInvoker::initialize() {
  BaseEMInvoker::initialize();
  morv_core::check_optional_packages("voyageai", {"voyage"});
  // A copy, so the entries added below do not reach args_.model_kwargs.
  Json client_kwargs = args_.model_kwargs.is_object() ? args_.model_kwargs : Json::object();
  // The key has its own argument; a second one in model_kwargs is refused, not silently
  // overwritten.
  if (client_kwargs.contains(std::string(VoyageKey::API_KEY))) {
    throw morv_core::TypeError(
        "AsyncClient.__init__() got multiple values for keyword argument 'api_key'");
  }
  // The timeout and retry count replace entries of the same name in model_kwargs. An unset timeout
  // is written as an explicit null.
  client_kwargs[std::string(VoyageKey::TIMEOUT)] =
      retry_config().timeout ? Json(*retry_config().timeout) : Json();
  client_kwargs[std::string(VoyageKey::MAX_RETRIES)] = INVOKER_PROPAGATED_MAX_RETRIES;
  if (args_.input_type) {
    morv_core::validate_enum<wire::voyage::VoyageInputType>(*args_.input_type);
  }
  client_options_ = platform::voyage::ClientOptions::read(client_kwargs);
  client_options_.api_key = api_key_;
  // "voyage-multimodal-3" selects multimodal and "voyage-context-3" contextualized. Other names,
  // such as "voyage-3", leave embed_mode_ at its declared value.
  const std::string name = model_name().value_or("");
  if (name.starts_with("voyage-multimodal")) {
    embed_mode_ = EmbedMode::kMultimodal;
  } else if (name.starts_with("voyage-context")) {
    embed_mode_ = EmbedMode::kContext;
  }
  // client_kwargs already carries the timeout and retry entries here, so invokers that differ in
  // them present different identities.
  register_provider_client(
      client_management::identity_with_secret(client_kwargs, VoyageKey::API_KEY, api_key_));
}

std::shared_ptr<platform::voyage::AsyncClient> VoyageEMInvoker::create_provider_client() {
  return std::make_shared<platform::voyage::AsyncClient>(client_options_);
}

// The set depends on embed_mode_, so it is meaningful only after initialize(). Standard mode lists
// images and videos as well, but its _parse methods reject both with an error that names the
// model.
const std::set<schema::AttachmentType>& VoyageEMInvoker::_supported_attachments() const {
  static const std::set<schema::AttachmentType> kMedia = {schema::AttachmentType::kImage,
                                                          schema::AttachmentType::kVideo};
  static const std::set<schema::AttachmentType> kNone;
  return embed_mode_ == EmbedMode::kContext ? kNone : kMedia;
}

bool VoyageEMInvoker::_mix_modalities() const {
  return embed_mode_ == EmbedMode::kMultimodal;
}

std::vector<FormattedContent> VoyageEMInvoker::_format_content(
    std::vector<EMContent> content) const {
  std::vector<FormattedContent> formatted;
  formatted.reserve(content.size());
  for (const EMContent& item : content) {
    // Bringing the three item kinds to one list of parts lets the mode branch below handle tuples,
    // texts and attachments alike.
    std::vector<schema::EMPart> parts;
    if (const auto* tuple = std::get_if<schema::EMTuple>(&item)) {
      parts = *tuple;
    } else if (const auto* text = std::get_if<std::string>(&item)) {
      parts.emplace_back(*text);
    } else {
      parts.emplace_back(std::get<schema::AttachmentPtr>(item));
    }
    // Multimodal mode keeps an item together as one input, while the other modes give each part an
    // input of its own. A tuple of two texts thus adds one entry here and two in the branch below.
    if (embed_mode_ == EmbedMode::kMultimodal) {
      Json converted = Json::array();
      for (const schema::EMPart& member : parts) {
        converted.push_back(_parse_content(member));
      }
      formatted.emplace_back(Json{{std::string(VoyageKey::CONTENT), std::move(converted)}});
    } else {
      for (const schema::EMPart& member : parts) {
        formatted.emplace_back(_parse_content(member));
      }
    }
  }
  return formatted;
}

// Multimodal inputs need typed parts; the other two modes send the bare string.
Json VoyageEMInvoker::_parse_text(const std::string& content) const {
  if (embed_mode_ == EmbedMode::kMultimodal) {
    return part(VoyagePart::TEXT, content);
  }
  return content;
}

// Both attachment parsers call this first, so a refused attachment is not encoded into a data URL
// beforehand.
void VoyageEMInvoker::refuse_outside_multimodal() const {
  if (embed_mode_ != EmbedMode::kMultimodal) {
    throw morv_core::ValueError("The '" + model_name().value_or("") +
                                "' model does not support attachments.");
  }
}

Json VoyageEMInvoker::_parse_attachment(const schema::attachment::Attachment& content) const {
  refuse_outside_multimodal();
  return is_video(content) ? part(VoyagePart::VIDEO_BASE64, content.to_data_url())
                           : part(VoyagePart::IMAGE_BASE64, content.to_data_url());
}

Json VoyageEMInvoker::_parse_url_attachment(
    const schema::attachment::URLAttachment& content) const {
  refuse_outside_multimodal();
  // A missing URL becomes a JSON null, and the part is still produced.
  const Json url = content.url ? Json(*content.url) : Json();
  return is_video(content) ? part(VoyagePart::VIDEO_URL, url) : part(VoyagePart::IMAGE_URL, url);
}

boost::asio::awaitable<std::vector<Vector>> VoyageEMInvoker::_invoke(
    const std::vector<FormattedContent>& content, const Json& hyperparameters) {
  // Only a truthy value is refused, and before a client is requested. A false one passes and is
  // copied into the options with the other hyperparameters.
  if (const auto chunking = hyperparameters.find(std::string(VoyageKey::ENABLE_AUTO_CHUNKING));
      chunking != hyperparameters.end() && morv_inference::internal::is_truthy(*chunking)) {
    throw exceptions::ProviderInvalidArgsError(
        {.message = "'enable_auto_chunking' is not supported. Please chunk the content before "
                    "invocation instead.",
         .class_name = class_name()});
  }
  // The defaults go in first so that a hyperparameter of the same name replaces them. Without an
  // input type, an explicit null is passed.
  Json options = Json::object();
  options[std::string(VoyageKey::MODEL)] = model_name().value_or("");
  options[std::string(VoyageKey::INPUT_TYPE)] = args_.input_type ? Json(*args_.input_type) : Json();
  for (const auto& [name, value] : hyperparameters.items()) {
    options[name] = value;
  }
  Json inputs = Json::array();
  for (const FormattedContent& item : content) {
    Json input = std::get<Json>(item);
    // Contextualized embedding takes documents made of chunks. Each input becomes a document with
    // one chunk, so texts "a" and "b" are sent as [["a"], ["b"]] and are not treated as context
    // for each other.
    inputs.push_back(embed_mode_ == EmbedMode::kContext ? Json::array({std::move(input)})
                                                        : std::move(input));
  }
  // The lambda refers to inputs and options in this coroutine's frame, which stays alive because
  // the result is awaited right here.
  co_return co_await with_client(
      [&](ProviderClient& client) -> boost::asio::awaitable<std::vector<Vector>> {
        switch (embed_mode_) {
          case EmbedMode::kMultimodal:
            co_return co_await client->multimodal_embed(inputs, options);
          case EmbedMode::kContext: {
            std::vector<Vector> vectors;
            for (auto& document : co_await client->contextualized_embed(inputs, options)) {
              // front() on an empty document would be undefined behaviour, and skipping the
              // document would shift later vectors onto the wrong inputs, so the whole call fails.
              if (document.empty()) {
                throw platform::MalformedEmbeddingError(
                    "Malformed embedding answer: a document came back without a chunk.");
              }
              // Each document was sent with a single chunk, so its front vector is the one for
              // that input.
              vectors.push_back(std::move(document.front()));
            }
            co_return vectors;
          }
          // Leaves the switch for the plain embed call below, which also gives the coroutine a
          // result on the path after the switch.
          case EmbedMode::kStandard:
            break;
        }
        co_return co_await client->embed(inputs, options);
      });
}

}  // namespace morv_inference::em_invoker
