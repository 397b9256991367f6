/*
 * Embeds a whole list of texts and images with a single JSON request. The factories gather the key
 * and the arguments; initialize() then derives the client options, the image flag and the client
 * identity that later calls rely on. A call turns its content into the "input" array, builds the
 * body in a fixed order of precedence, and posts it through a client from with_client. The image
 * flag is consulted while content is parsed, so a refusal costs no request.
 */
#include "morv_inference/em_invoker/jina_em_invoker.hpp"

#include <chrono>
#include <cstdint>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_inference/client_management/client_identity.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/em_invoker/internal/em_kwargs.hpp"
#include "morv_inference/em_invoker/wire/jina.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"

namespace morv_inference::em_invoker {

namespace {

using morv_core::Json;
using JinaKey = wire::jina::Key;

constexpr std::string_view kJinaClass = "JinaEMInvoker";

// Sets `name` to `value`, an existing member keeping its place.
void merge_into(Json& body, const Json& members) {
  // Null or any other non-object adds nothing, so absent arguments need no check by the caller.
  if (!members.is_object()) {
    return;
  }
  for (const auto& [name, value] : members.items()) {
    body[name] = value;
  }
}

}  // namespace

const std::set<std::string, std::less<>>& jina_multimodal_models() {
  // Built once and returned by reference; names must match in full, so a longer name that merely
  // begins with "jina-clip-v2" does not count.
  static const std::set<std::string, std::less<>> models = {"jina-clip-v1", "jina-clip-v2",
                                                            "jina-embeddings-v4"};
  return models;
}

std::shared_ptr<JinaEMInvoker> JinaEMInvoker::create(std::string model_name, JinaEMInvokerArgs args,
                                                     EMInvokerOptions options) {
  morv_core::SecretString key = required_key(args.api_key, "JINA_API_KEY");
  schema::ModelId model_id{schema::ModelProvider::kJina, std::move(model_name)};
  return init(std::shared_ptr<JinaEMInvoker>(
      new JinaEMInvoker(std::move(model_id), std::move(key), std::move(args), std::move(options))));
}

std::shared_ptr<JinaEMInvoker> JinaEMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  // The list is built on the first call and reused; its own entries are views of string literals,
  // which live as long as the program.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all = {"model_name", "api_key", "base_url", "model_kwargs"};
    all.insert(all.end(), EMInvokerOptions::names().begin(), EMInvokerOptions::names().end());
    return all;
  }();
  morv_core::from_kwargs(kwargs, "JinaEMInvoker.__init__", names);
  std::string model_name = internal::required_model_name(kwargs, kJinaClass);
  JinaEMInvokerArgs args;
  args.api_key = internal::secret_text_kwarg(kwargs, "api_key", kJinaClass);
  args.base_url = internal::text_kwarg(kwargs, "base_url", kJinaClass);
  internal::ModelKwargs model_kwargs = internal::read_model_kwargs(kwargs, kJinaClass);
  // The reader hands back two parts: the JSON goes towards the request body, the HTTP client
  // object towards the client options.
  args.model_kwargs = std::move(model_kwargs.json);
  args.http_client = std::move(model_kwargs.http_client);
  return create(std::move(model_name), std::move(args), EMInvokerOptions::from_kwargs(kwargs));
}

JinaEMInvoker::JinaEMInvoker(schema::ModelId model_id, morv_core::SecretString api_key,
                             JinaEMInvokerArgs args, EMInvokerOptions options)
    : ProviderEMInvoker(std::move(model_id), std::move(options)),
      api_key_(std::move(api_key)),
      args_(std::move(args)) {}

void JinaEMInvoker::initialize() {
  BaseEMInvoker::initialize();
  client_options_.base_url = args_.base_url.value_or(std::string(JINA_DEFAULT_URL));
  client_options_.api_key = api_key_;
  // Seconds become whole milliseconds, the cast dropping the rest: 2.5 gives 2500 and 0.0015 gives
  // 1. Without a limit the client options keep their own default.
  if (const auto& seconds = retry_config().timeout) {
    client_options_.timeout =
        std::chrono::milliseconds(static_cast<std::int64_t>(*seconds * 1000.0));
  }
  // An HTTP client is an object, never JSON: it comes through `http_client`.
  args_.model_kwargs = morv_inference::internal::without_http_client(args_.model_kwargs);
  client_options_.http_client = args_.http_client;
  is_multimodal_ = jina_multimodal_models().contains(model_name().value_or(""));
  // The model and its keyword arguments travel in each body, not in the client, so the identity
  // leaves them out.
  register_provider_client(client_management::identity_with_secret(
      Json{{"base_url", client_options_.base_url}}, "api_key", api_key_));
}

std::shared_ptr<platform::jina::Client> JinaEMInvoker::create_provider_client() {
  return std::make_shared<platform::jina::Client>(client_options_);
}

const std::set<schema::AttachmentType>& JinaEMInvoker::_supported_attachments() const {
  // Images are listed whatever the model; a text-only model refuses them later, in
  // _parse_attachment.
  static const std::set<schema::AttachmentType> kImages = {schema::AttachmentType::kImage};
  return kImages;
}

Json JinaEMInvoker::_parse_attachment(const schema::attachment::Attachment& content) const {
  if (!is_multimodal_) {
    throw morv_core::ValueError("The '" + model_name().value_or("") +
                                "' model does not support attachments.");
  }
  return Json{{std::string(JinaKey::IMAGE), content.to_data_url()}};
}

Json JinaEMInvoker::_parse_text(const std::string& content) const {
  return Json{{std::string(JinaKey::TEXT), content}};
}

boost::asio::awaitable<std::vector<Vector>> JinaEMInvoker::_invoke(
    const std::vector<FormattedContent>& content, const Json& hyperparameters) {
  // An image the model refuses fails here, before any request.
  Json input = _parse_texts_and_images(content);
  Json body = Json::object();
  body[std::string(JinaKey::MODEL)] = model_name().value_or("");
  body[std::string(JinaKey::INPUT)] = std::move(input);
  // The model keyword arguments are merged last and win: a call's {"task": "a"} with {"task": "b"}
  // in model_kwargs sends "b". The same rule lets either of them replace "model" or "input".
  merge_into(body, hyperparameters);
  merge_into(body, args_.model_kwargs);
  // The lambda borrows body, which lives in this coroutine's frame until the await ends. It is not
  // moved from, so the same body can be sent again.
  std::optional<platform::jina::Vectors> vectors =
      co_await with_client([&](ProviderClient& client) { return client->embed(body); });
  // An empty optional means the answer gave no usable vectors, and becomes a provider error rather
  // than an empty result.
  if (!vectors) {
    throw exceptions::ProviderInternalError({.class_name = class_name()});
  }
  co_return std::move(*vectors);
}

}  // namespace morv_inference::em_invoker
