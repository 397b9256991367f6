/*
 * Embeds text, image and audio items through a vLLM client, one request per item. Creation stores
 * the arguments, and initialize() turns them into client options and registers the client under an
 * identity built from the same settings. For a call, _format_content wraps an item's parts in a
 * single user message, with the _parse methods shaping the individual parts. _invoke then gathers
 * the requests, and _invoke_single adds the model name and hyperparameters to each body.
 */
#include "morv_inference/em_invoker/vllm_em_invoker.hpp"

#include <utility>

#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "morv_inference/client_management/client_identity.hpp"
#include "morv_inference/em_invoker/internal/em_kwargs.hpp"
#include "morv_inference/em_invoker/wire/vllm.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"

namespace morv_inference::em_invoker {

namespace {

using morv_core::Json;
using VLLMKey = wire::vllm::Key;
using InputType = wire::vllm::InputType;

using morv_inference::internal::key;

// The MIME type's two pieces around its first "/".
std::pair<std::string, std::string> split_mime(const std::string& mime_type) {
  // Only the first slash splits: "audio/wav" gives "audio" and "wav", while "audio/x/y" gives
  // "audio" and "x/y".
  const auto slash = mime_type.find('/');
  if (slash == std::string::npos) {
    throw morv_core::ValueError("not enough values to unpack (expected 2, got 1): the MIME type '" +
                                mime_type + "' has no '/'");
  }
  return {mime_type.substr(0, slash), mime_type.substr(slash + 1)};
}

// Builds a content part in which the type name serves twice, as the value of the type entry and as
// the key holding the data. For "image_url" the result is {"type": "image_url", "image_url":
// value}.
Json payload(std::string_view type, Json value) {
  return Json{{key(VLLMKey::TYPE), type}, {key(type), std::move(value)}};
}

}  // namespace

std::shared_ptr<VLLMEMInvoker> VLLMEMInvoker::create(std::string model_name, std::string base_url,
                                                     VLLMEMInvokerArgs args,
                                                     EMInvokerOptions options) {
  // The constructor is protected, which std::make_shared cannot reach, hence the explicit new
  // inside this member function.
  schema::ModelId model_id{schema::ModelProvider::kVLLM, std::move(model_name)};
  return init(std::shared_ptr<VLLMEMInvoker>(new VLLMEMInvoker(
      std::move(model_id), std::move(base_url), std::move(args), std::move(options))));
}

std::shared_ptr<VLLMEMInvoker> VLLMEMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  // Built once and kept for later calls. from_kwargs checks the given names against this list
  // before a value is read.
  static const std::vector<std::string_view> names =
      internal::argument_names({"model_name", "base_url", "api_key", "model_kwargs"});
  constexpr std::string_view kVLLMClass = "VLLMEMInvoker";
  morv_core::from_kwargs(kwargs, "VLLMEMInvoker.__init__", names);
  std::string model_name = internal::required_model_name(kwargs, kVLLMClass);
  auto base_url = internal::text_kwarg(kwargs, "base_url", kVLLMClass);
  // The constructor has no default server address, so a missing one is reported here, before the
  // optional is dereferenced below.
  if (!base_url) {
    internal::throw_missing_argument(kVLLMClass, "base_url");
  }
  VLLMEMInvokerArgs args;
  args.api_key = internal::secret_text_kwarg(kwargs, "api_key", kVLLMClass);
  args.model_kwargs = internal::read_model_kwargs(kwargs, kVLLMClass).json;
  return create(std::move(model_name), std::move(*base_url), std::move(args),
                EMInvokerOptions::from_kwargs(kwargs));
}

VLLMEMInvoker::VLLMEMInvoker(schema::ModelId model_id, std::string base_url, VLLMEMInvokerArgs args,
                             EMInvokerOptions options)
    : ProviderEMInvoker(std::move(model_id), std::move(options)),
      base_url_(std::move(base_url)),
      args_(std::move(args)) {}

// Prepares the options that create_provider_client reads, so it has to run before a client is
// made.
void VLLMEMInvoker::initialize() {
  BaseEMInvoker::initialize();
  // read() fills the whole struct from model_kwargs and therefore comes first; done later, it
  // would overwrite the address, key and timeout assigned below.
  client_options_ = platform::vllm::ClientOptions::read(args_.model_kwargs);
  client_options_.base_url = base_url_;
  client_options_.api_key = args_.api_key;
  // The policy holds seconds and the client takes milliseconds, so 1.5 becomes 1500. An unset,
  // zero or negative timeout becomes nullopt.
  const auto& timeout = retry_config().timeout;
  client_options_.timeout =
      timeout && *timeout > 0
          ? std::optional(std::chrono::milliseconds(static_cast<std::int64_t>(*timeout * 1000)))
          : std::nullopt;
  // Works on a copy, so args_.model_kwargs keeps just the caller's entries. The address and key
  // join the identity because they are stored apart from model_kwargs; without them, invokers for
  // different servers could not be told apart by it.
  Json identity = args_.model_kwargs.is_object() ? args_.model_kwargs : Json::object();
  identity["base_url"] = base_url_;
  register_provider_client(
      client_management::identity_with_secret(std::move(identity), "api_key", args_.api_key));
}

std::shared_ptr<platform::vllm::Client> VLLMEMInvoker::create_provider_client() {
  return std::make_shared<platform::vllm::Client>(client_options_);
}

const std::set<schema::AttachmentType>& VLLMEMInvoker::_supported_attachments() const {
  static const std::set<schema::AttachmentType> kSupported = {schema::AttachmentType::kAudio,
                                                              schema::AttachmentType::kImage};
  return kSupported;
}

// Gives one entry per item, whatever the item holds: a tuple of a caption and an image becomes one
// message with two parts, and a bare text becomes one message with one part. This keeps the
// request count in _invoke equal to the item count.
std::vector<FormattedContent> VLLMEMInvoker::_format_content(std::vector<EMContent> content) const {
  std::vector<FormattedContent> formatted;
  formatted.reserve(content.size());
  for (const EMContent& item : content) {
    Json parts = Json::array();
    if (const auto* tuple = std::get_if<schema::EMTuple>(&item)) {
      for (const schema::EMPart& member : *tuple) {
        parts.push_back(_parse_content(member));
      }
    } else if (const auto* text = std::get_if<std::string>(&item)) {
      parts.push_back(_parse_content(schema::EMPart(*text)));
    } else {
      parts.push_back(_parse_content(schema::EMPart(std::get<schema::AttachmentPtr>(item))));
    }
    // The index selects the variant alternative explicitly instead of leaving it to conversion;
    // _invoke reads the entry back with std::get<Json>. The outer array is the conversation,
    // holding a single message.
    formatted.emplace_back(
        std::in_place_index<1>,
        Json::array({{{key(VLLMKey::ROLE), VLLMKey::USER}, {key(VLLMKey::CONTENT), parts}}}));
  }
  return formatted;
}

Json VLLMEMInvoker::_parse_text(const std::string& content) const {
  return Json{{key(VLLMKey::TYPE), InputType::TEXT}, {key(VLLMKey::TEXT), content}};
}

// A major type other than "image" takes the audio form, which matches the two kinds listed by
// _supported_attachments. Images travel as a data URL, audio as bare base64 with the subtype as
// its format, such as "wav" for "audio/wav".
Json VLLMEMInvoker::_parse_attachment(const schema::attachment::Attachment& content) const {
  const auto [major, subtype] = split_mime(content.mime_type);
  if (major == "image") {
    return payload(InputType::IMAGE_URL, {{key(VLLMKey::URL), content.to_data_url()}});
  }
  return payload(InputType::INPUT_AUDIO,
                 {{key(VLLMKey::DATA), content.to_base64()}, {key(VLLMKey::FORMAT), subtype}});
}

Json VLLMEMInvoker::_parse_url_attachment(const schema::attachment::URLAttachment& content) const {
  const auto [major, subtype] = split_mime(content.mime_type);
  // An attachment without a URL keeps its entry, with a JSON null as the value.
  const Json url = content.url ? Json(*content.url) : Json();
  if (major == "image") {
    return payload(InputType::IMAGE_URL, {{key(VLLMKey::URL), url}});
  }
  return payload(InputType::AUDIO_URL, {{key(VLLMKey::URL), url}});
}

boost::asio::awaitable<std::vector<Vector>> VLLMEMInvoker::_invoke(
    const std::vector<FormattedContent>& content, const Json& hyperparameters) {
  // The lambda and the requests hold references to content and hyperparameters. They stay valid
  // because this coroutine is suspended until with_client finishes.
  co_return co_await with_client(
      [&](ProviderClient& client) -> boost::asio::awaitable<std::vector<Vector>> {
        std::vector<boost::asio::awaitable<Vector>> requests;
        requests.reserve(content.size());
        // Creating an awaitable does not start it; the requests run once parallel_gather awaits
        // them. Three items make three requests.
        for (const FormattedContent& item : content) {
          requests.push_back(_invoke_single(*client, std::get<Json>(item), hyperparameters));
        }
        co_return co_await morv_core::parallel_gather(std::move(requests));
      });
}

boost::asio::awaitable<Vector> VLLMEMInvoker::_invoke_single(platform::vllm::Client& client,
                                                             const Json& item,
                                                             const Json& hyperparameters) {
  // Each request builds its own body, so concurrent ones share no mutable JSON. Hyperparameters
  // are written last, and one with the same key as the model or the messages replaces that entry.
  Json body = {{key(VLLMKey::MODEL), model_name().value_or("")}, {key(VLLMKey::MESSAGES), item}};
  if (hyperparameters.is_object()) {
    for (const auto& [name, value] : hyperparameters.items()) {
      body[name] = value;
    }
  }
  co_return co_await client.embed(body);
}

}  // namespace morv_inference::em_invoker
