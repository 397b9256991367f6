/*
 * Embeds texts, images, audio and videos by sending each item of a call down one of three roads.
 * `_invoke` checks all content first, then starts one coroutine per item, and
 * `_invoke_single_content` picks the road: a plain embed request, a multi-input request for a
 * mixed tuple, or a task for a video. The `_parse_*` methods build small JSON descriptions whose
 * input key steers that choice and whose output key says where the answer's vector lies. The video
 * road creates a task, waits for it, retrieves the result and fuses its segments. Client options
 * are settled during initialization and used for each client made.
 */
#include "morv_inference/em_invoker/twelvelabs_em_invoker.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_core/utils.hpp"
#include "morv_inference/client_management/client_identity.hpp"
#include "morv_inference/em_invoker/internal/em_kwargs.hpp"
#include "morv_inference/em_invoker/wire/twelvelabs.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "platform/embedding_list_reader.hpp"
#include "platform/embedding_reader.hpp"
#include "platform/http/request.hpp"

namespace morv_inference::em_invoker {

namespace {

using morv_core::Json;
using platform::twelvelabs::EmbedInput;
using TwelveLabsKey = wire::twelvelabs::Key;
using TwelveLabsInput = wire::twelvelabs::InputType;
using TwelveLabsOutput = wire::twelvelabs::OutputType;
using VideoParams = wire::twelvelabs::VideoEmbeddingParams;

constexpr std::string_view kTwelveLabsClass = "TwelveLabsEMInvoker";

// The MIME type's major part; ValueError unless it splits in exactly two.
std::string major_type(const std::string& mime_type) {
  const auto slash = mime_type.find('/');
  // `video/mp4` gives `video`, while `video` alone and `a/b/c` are both refused. The result
  // becomes the first half of the request and answer keys, so it has to be a clean major part.
  if (slash == std::string::npos || mime_type.find('/', slash + 1) != std::string::npos) {
    throw morv_core::ValueError("not enough values to unpack (expected 2, got 1): the MIME type '" +
                                mime_type + "' is not <type>/<subtype>");
  }
  return mime_type.substr(0, slash);
}

// Builds the description that the `_parse_*` methods for single items return. All three keys are
// always set, which `_invoke_single_content` relies on when it indexes the result as a const
// object, where a missing key is not allowed.
Json content_metadata(std::string input_key, Json value, std::string output_key) {
  Json metadata = Json::object();
  metadata[std::string(TwelveLabsKey::INPUT_KEY)] = std::move(input_key);
  metadata[std::string(TwelveLabsKey::VALUE)] = std::move(value);
  metadata[std::string(TwelveLabsKey::OUTPUT_KEY)] = std::move(output_key);
  return metadata;
}

// The hyperparameters outside the video road, in their order.
Json without_video_params(const Json& hyperparameters) {
  Json kept = Json::object();
  for (const auto& [name, value] : hyperparameters.items()) {
    // The other requests get everything but the video names. With `wait_for_done_params` and one
    // further option given, only the further option is kept.
    if (!twelvelabs_video_embedding_params().contains(name)) {
      kept[name] = value;
    }
  }
  return kept;
}

// The mapping under a video hyperparameter; absent counts as empty.
Json video_params(const Json& hyperparameters, std::string_view name) {
  const auto found = hyperparameters.find(std::string(name));
  // An explicit null is treated like a missing entry, so a caller can pass it to mean no
  // arguments.
  if (found == hyperparameters.end() || found->is_null()) {
    return Json::object();
  }
  if (!found->is_object()) {
    throw morv_core::TypeError("The hyperparameter '" + std::string(name) +
                               "' must be a mapping of named arguments.");
  }
  return *found;
}

// Gives an empty string when the answer is no object, or has no `error_message` that is a string.
// Callers pass the result straight to a RuntimeError, whose message can therefore be empty.
std::string error_message_of(const Json& answer) {
  const auto message = answer.is_object() ? answer.find("error_message") : answer.end();
  return message != answer.end() && message->is_string() ? message->get<std::string>()
                                                         : std::string();
}

// What a failed task says of its failure, when it says anything.
std::string failure_reason(const Json& task) {
  // Tried in this order, and the first one holding a string wins. A key with a value of another
  // type is passed over, so an `error_message` of null still lets `message` speak.
  for (std::string_view key : {"error_message", "message", "reason"}) {
    if (const auto found = task.find(key); found != task.end() && found->is_string()) {
      return found->get<std::string>();
    }
  }
  return {};
}

}  // namespace

// Compared with the whole model name, so a model counts as mixing only when its exact name is
// listed here. `initialize` looks it up once.
const std::set<std::string, std::less<>>& twelvelabs_mix_modality_models() {
  static const std::set<std::string, std::less<>> models = {"marengo3.0"};
  return models;
}

// `without_video_params` uses this set to strip names. A new video hyperparameter has to be added
// here, or it would also be sent with text, image and audio requests.
const std::set<std::string, std::less<>>& twelvelabs_video_embedding_params() {
  static const std::set<std::string, std::less<>> params = {
      std::string(VideoParams::VIDEO_EMBED_CREATE_PARAMS),
      std::string(VideoParams::VIDEO_EMBED_RETRIEVE_PARAMS),
      std::string(VideoParams::VIDEO_EMBEDDING_OPTIONS),
      std::string(VideoParams::WAIT_FOR_DONE_PARAMS)};
  return params;
}

std::shared_ptr<TwelveLabsEMInvoker> TwelveLabsEMInvoker::create(std::string model_name,
                                                                 TwelveLabsEMInvokerArgs args,
                                                                 EMInvokerOptions options) {
  // The key is read from `args` before `args` is moved into the constructor below.
  morv_core::SecretString key = required_key(args.api_key, "TWELVELABS_API_KEY");
  schema::ModelId model_id{schema::ModelProvider::kTwelveLabs, std::move(model_name)};
  return init(std::shared_ptr<TwelveLabsEMInvoker>(new TwelveLabsEMInvoker(
      std::move(model_id), std::move(key), std::move(args), std::move(options))));
}

std::shared_ptr<TwelveLabsEMInvoker> TwelveLabsEMInvoker::from_kwargs(
    const morv_core::Kwargs& kwargs) {
  // Built once, on the first call, from this class's own names followed by the base's option
  // names.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all = {"model_name", "api_key", "model_kwargs"};
    all.insert(all.end(), EMInvokerOptions::names().begin(), EMInvokerOptions::names().end());
    return all;
  }();
  morv_core::from_kwargs(kwargs, "TwelveLabsEMInvoker.__init__", names);
  std::string model_name = internal::required_model_name(kwargs, kTwelveLabsClass);
  TwelveLabsEMInvokerArgs args;
  args.api_key = internal::secret_text_kwarg(kwargs, "api_key", kTwelveLabsClass);
  args.model_kwargs = internal::read_model_kwargs(kwargs, kTwelveLabsClass).json;
  return create(std::move(model_name), std::move(args), EMInvokerOptions::from_kwargs(kwargs));
}

TwelveLabsEMInvoker::TwelveLabsEMInvoker(schema::ModelId model_id, morv_core::SecretString api_key,
                                         TwelveLabsEMInvokerArgs args, EMInvokerOptions options)
    : ProviderEMInvoker(std::move(model_id), std::move(options)),
      api_key_(std::move(api_key)),
      args_(std::move(args)) {}

// The order matters: the client arguments are completed first, then read into the options, and
// only then registered as the client's identity.
void TwelveLabsEMInvoker::initialize() {
  BaseEMInvoker::initialize();
  mix_modalities_ = twelvelabs_mix_modality_models().contains(model_name().value_or(""));
  morv_core::check_optional_packages("twelvelabs", {"twelvelabs"});
  Json client_kwargs = args_.model_kwargs.is_object() ? args_.model_kwargs : Json::object();
  // The key has its own argument, so a second one in `model_kwargs` is refused instead of one
  // silently winning over the other.
  if (client_kwargs.contains("api_key")) {
    throw morv_core::TypeError(
        "TwelveLabs.__init__() got multiple values for keyword argument 'api_key'");
  }
  // Replaces any timeout given in `model_kwargs`: the retry configuration decides, and null stands
  // for no limit set there. Because it is written before both the options and the identity are
  // made, invokers with different timeouts have different identities.
  client_kwargs[std::string(TwelveLabsKey::TIMEOUT)] =
      retry_config().timeout ? Json(*retry_config().timeout) : Json();
  client_options_ = platform::twelvelabs::ClientOptions::read(client_kwargs);
  // Set directly on the options after reading, so the key never enters the `client_kwargs` JSON.
  client_options_.api_key = api_key_;
  register_provider_client(
      client_management::identity_with_secret(client_kwargs, "api_key", api_key_));
}

std::shared_ptr<platform::twelvelabs::Client> TwelveLabsEMInvoker::create_provider_client() {
  return std::make_shared<platform::twelvelabs::Client>(client_options_);
}

const std::set<schema::AttachmentType>& TwelveLabsEMInvoker::_supported_attachments() const {
  static const std::set<schema::AttachmentType> kMedia = {schema::AttachmentType::kAudio,
                                                          schema::AttachmentType::kImage,
                                                          schema::AttachmentType::kVideo};
  return kMedia;
}

// Text carries its content in the value field, unlike a file, whose value stays null.
Json TwelveLabsEMInvoker::_parse_text(const std::string& content) const {
  return content_metadata(std::string(TwelveLabsInput::TEXT), content,
                          std::string(TwelveLabsOutput::TEXT_EMBEDDING));
}

// The bytes stay with the attachment; the request takes them from there.
Json TwelveLabsEMInvoker::_parse_attachment(const schema::attachment::Attachment& content) const {
  // An attachment of type `audio/wav` gets the input key `audio` plus the file suffix and the
  // output key `audio` plus the embedding suffix. The file suffix is what later makes
  // `_invoke_single_content` upload bytes instead of sending a value.
  const std::string kind = major_type(content.mime_type);
  return content_metadata(kind + std::string(TwelveLabsInput::FILE_SUFFIX), Json(),
                          kind + std::string(TwelveLabsOutput::EMBEDDING_SUFFIX));
}

Json TwelveLabsEMInvoker::_parse_url_attachment(
    const schema::attachment::URLAttachment& content) const {
  // Uses the same output key as a file of that type, so both answers are read alike. Only the
  // input key and the value differ, and the value is null when the attachment has no address.
  const std::string kind = major_type(content.mime_type);
  return content_metadata(kind + std::string(TwelveLabsInput::URL_SUFFIX),
                          content.url ? Json(*content.url) : Json(),
                          kind + std::string(TwelveLabsOutput::EMBEDDING_SUFFIX));
}

// Gathers all texts into one string and all images into one list, so the position of a text
// relative to an image is not kept. The members `a`, image, `b` give the text `a`, line break, `b`
// and one media source. It throws on the first member that is neither text nor image, which lets
// `_check_content` use it as a test.
Json TwelveLabsEMInvoker::_parse_multimodal_input(const schema::EMTuple& content) const {
  std::string texts;
  // Kept apart from `texts` being empty: a tuple whose only text is an empty string sends that
  // string, while a tuple without text sends null.
  bool has_text = false;
  Json media_sources = Json::array();
  for (const schema::EMPart& member : content) {
    if (const auto* text = std::get_if<std::string>(&member)) {
      texts += has_text ? "\n" + *text : *text;
      has_text = true;
      continue;
    }
    const auto& attachment = std::get<schema::AttachmentPtr>(member);
    if (!attachment) {
      throw morv_core::ValueError("Unsupported item type in mix modality input: NoneType.");
    }
    if (!attachment->mime_type.starts_with("image")) {
      throw morv_core::ValueError("Unsupported attachment type in mix modality input: " +
                                  attachment->mime_type + ". Only text and image are supported.");
    }
    // An image known by its address is sent as that address. Any other image is encoded whole into
    // the request as base64.
    const auto* url = dynamic_cast<const schema::attachment::URLAttachment*>(attachment.get());
    if (url != nullptr) {
      media_sources.push_back(
          {{"url", url->url ? Json(*url->url) : Json()}, {"media_type", "image"}});
    } else {
      media_sources.push_back(
          {{"base64_string", attachment->to_base64()}, {"media_type", "image"}});
    }
  }
  return Json{{"input_text", has_text ? Json(texts) : Json()}, {"media_sources", media_sources}};
}

// Runs the same parsers that build the requests and drops their results; only their exceptions
// matter. Since this happens for all items up front, one bad item stops the call before its
// neighbours have been sent.
void TwelveLabsEMInvoker::_check_content(const std::vector<FormattedContent>& content) const {
  for (const FormattedContent& formatted : content) {
    const EMContent& item = std::get<EMContent>(formatted);
    if (const auto* tuple = std::get_if<schema::EMTuple>(&item)) {
      _parse_multimodal_input(*tuple);
    } else if (const auto* attachment = std::get_if<schema::AttachmentPtr>(&item)) {
      _parse_content(*attachment);
      // The fuser is required by MIME type alone, before anyone knows how many segments the video
      // will return. The null test protects the access to `mime_type`.
      if (*attachment && (*attachment)->mime_type.starts_with("video") && !vector_fuser()) {
        throw morv_core::ValueError("Vector fuser is required to process video embedding.");
      }
    }
  }
}

boost::asio::awaitable<std::vector<Vector>> TwelveLabsEMInvoker::_invoke(
    const std::vector<FormattedContent>& content, const Json& hyperparameters) {
  // Refusals are the provider call's, before any request or client.
  _check_content(content);
  co_return co_await with_client(
      [&](ProviderClient& client) -> boost::asio::awaitable<std::vector<Vector>> {
        // These coroutines do not start when they are created, only when awaited, so nothing is
        // sent while the list is being filled. They refer to the client and the hyperparameters,
        // which stay alive because this frame waits for all of them.
        std::vector<boost::asio::awaitable<Vector>> items;
        items.reserve(content.size());
        for (const FormattedContent& item : content) {
          items.push_back(
              _invoke_single_content(*client, std::get<EMContent>(item), hyperparameters));
        }
        co_return co_await morv_core::parallel_gather(std::move(items));
      });
}

// Takes `content` by value: the coroutine outlives the loop step that created it and may also
// rewrite its copy, as it does for a tuple of texts. After that step only a string or an
// attachment is left, and the input key decides between the plain request and the video road.
boost::asio::awaitable<Vector> TwelveLabsEMInvoker::_invoke_single_content(
    Client& client, EMContent content, const Json& hyperparameters) {
  if (const auto* tuple = std::get_if<schema::EMTuple>(&content)) {
    // `std::all_of` is true for an empty range, so an empty tuple also takes the text road, as an
    // empty string.
    const bool texts_only = std::all_of(tuple->begin(), tuple->end(), [](const schema::EMPart& p) {
      return std::holds_alternative<std::string>(p);
    });
    if (!texts_only) {
      co_return co_await _embed_mix_modality(client, *tuple, hyperparameters);
    }
    _logger().warning("Tuple of text content provided, embedding as single modality.");
    std::string joined;
    for (std::size_t k = 0; k < tuple->size(); ++k) {
      joined += (k == 0 ? "" : "\n") + std::get<std::string>((*tuple)[k]);
    }
    // `tuple` points into `content` and is invalid from here on. The joined text is built in its
    // own string first for that reason.
    content = std::move(joined);
  }
  const schema::EMPart part = std::holds_alternative<std::string>(content)
                                  ? schema::EMPart(std::get<std::string>(content))
                                  : schema::EMPart(std::get<schema::AttachmentPtr>(content));
  const Json metadata = _parse_content(part);
  const std::string input_key = metadata[std::string(TwelveLabsKey::INPUT_KEY)];
  const std::string output_key = metadata[std::string(TwelveLabsKey::OUTPUT_KEY)];
  // Null for text. For a file, the `shared_ptr` built below shares ownership of the attachment but
  // points at its `data` member, so the bytes live as long as the upload source does.
  const auto* attachment = std::get_if<schema::AttachmentPtr>(&content);
  // A file goes out from the attachment's own bytes, a piece at a time: a
  // video is never copied whole into the request.
  EmbedInput input =
      input_key.ends_with(TwelveLabsInput::FILE_SUFFIX)
          ? EmbedInput::file(input_key,
                             platform::http::UploadSource::bytes(std::shared_ptr<const std::string>(
                                 *attachment, &(*attachment)->data)),
                             (*attachment)->filename, (*attachment)->mime_type)
          : EmbedInput::text(input_key, metadata[std::string(TwelveLabsKey::VALUE)]);
  // True for any attachment with a video MIME type, an address as well as a file. The comparison
  // of the input key covers the address case a second time, by the key `_parse_url_attachment`
  // built.
  const bool is_video_file = attachment && (*attachment)->mime_type.starts_with("video");
  if (is_video_file || input_key == TwelveLabsInput::VIDEO_URL) {
    co_return co_await _embed_video(client, std::move(input), hyperparameters);
  }
  // The answer is kept as raw text, so the usual case reads the vector from it without building a
  // JSON tree.
  const std::string answer = co_await client.embed_create(
      model_name().value_or(""), std::move(input), without_video_params(hyperparameters));
  // Looks for the vector under the item's own output key, in its segments. A malformed answer is
  // swallowed here only to be examined below, where each path ends in a more telling exception.
  try {
    co_return platform::read_first_embedding(answer, {output_key, TwelveLabsKey::SEGMENTS},
                                             TwelveLabsOutput::FLOAT);
  } catch (const platform::MalformedEmbeddingError&) {
  }
  // Only an answer without its vector is read as a tree, for what it says.
  const Json parsed = morv_core::parse_json(answer);
  const auto result = parsed.is_object() ? parsed.find(output_key) : parsed.end();
  if (!parsed.is_object() || result == parsed.end() || !result->is_object()) {
    throw platform::MalformedEmbeddingError("Malformed embedding answer: no \"" + output_key +
                                            "\".");
  }
  // No segments, or an empty list, is taken as the provider declining the input, and its own
  // message is raised. Segments that are present but hold no vector fall through to the malformed
  // answer below.
  const Json segments = result->value(std::string(TwelveLabsKey::SEGMENTS), Json());
  if (!segments.is_array() || segments.empty()) {
    throw morv_core::RuntimeError(error_message_of(*result));
  }
  throw platform::MalformedEmbeddingError(
      "Malformed embedding answer: the first segment holds no vector.");
}

boost::asio::awaitable<Vector> TwelveLabsEMInvoker::_embed_mix_modality(
    Client& client, const schema::EMTuple& content, const Json& hyperparameters) {
  // The tuple passed this parser in `_check_content` already; here its result is what gets sent.
  const Json formatted = _parse_multimodal_input(content);
  const std::string answer =
      co_await client.embed_v2_create(model_name().value_or(""), TwelveLabsInput::MULTI_INPUT,
                                      formatted, without_video_params(hyperparameters));
  // Same two steps as for a single input, but the vector lies in the first element of the data
  // list.
  try {
    co_return platform::read_first_embedding(answer, {TwelveLabsOutput::DATA},
                                             TwelveLabsOutput::EMBEDDING);
  } catch (const platform::MalformedEmbeddingError&) {
  }
  const Json parsed = morv_core::parse_json(answer);
  // With no data, the message is looked up at the top of the answer, not inside a nested result as
  // for a single input.
  const Json data = parsed.is_object() ? parsed.value("data", Json()) : Json();
  if (!data.is_array() || data.empty()) {
    throw morv_core::RuntimeError(error_message_of(parsed));
  }
  throw platform::MalformedEmbeddingError(
      "Malformed embedding answer: the first \"data\" element holds no vector.");
}

boost::asio::awaitable<Vector> TwelveLabsEMInvoker::_embed_video(Client& client,
                                                                 EmbedInput content_metadata,
                                                                 const Json& hyperparameters) {
  // Checked again before the task is created, as `_parse_video_embedding` dereferences the fuser
  // without a test of its own.
  if (!vector_fuser()) {
    throw morv_core::ValueError("Vector fuser is required to process video embedding.");
  }
  // Read ahead of the request, so a value that is no mapping throws before a task exists.
  const Json create_params = video_params(hyperparameters, VideoParams::VIDEO_EMBED_CREATE_PARAMS);
  // Both scopes are requested, yet `_parse_video_embedding` keeps only the segments of the
  // whole-video scope.
  const std::vector<std::string> scopes = {
      std::string(wire::twelvelabs::VideoEmbeddingScope::VIDEO),
      std::string(wire::twelvelabs::VideoEmbeddingScope::CLIP)};
  const Json task = co_await client.create_task(model_name().value_or(""),
                                                std::move(content_metadata), scopes, create_params);
  // The id is the only link to the task for waiting and retrieving, so an answer without a string
  // id ends the road here.
  const Json id = task.is_object() ? task.value("_id", Json()) : Json();
  if (!id.is_string()) {
    throw platform::MalformedEmbeddingError("Malformed task answer: no task id.");
  }
  const std::string task_id = id.get<std::string>();
  _logger().info("Video embedding task created with ID: " + task_id);
  const std::string embeddings =
      co_await _retrieve_video_embedding(client, task_id, hyperparameters);
  co_return co_await _parse_video_embedding(embeddings);
}

boost::asio::awaitable<std::string> TwelveLabsEMInvoker::_retrieve_video_embedding(
    Client& client, const std::string& task_id, const Json& hyperparameters) {
  // Both mappings are read before the wait, so a wrong type in the retrieve parameters shows at
  // once and not after a long poll.
  const Json wait_params = video_params(hyperparameters, VideoParams::WAIT_FOR_DONE_PARAMS);
  const Json retrieve_params =
      video_params(hyperparameters, VideoParams::VIDEO_EMBED_RETRIEVE_PARAMS);
  const morv_core::Logger& logger = _logger();
  // The callback holds the logger by reference; the logger is only used while this coroutine is
  // suspended in the wait below.
  const auto on_status = [&logger](const Json& task) {
    logger.info("Video embedding task status: " + task.value("status", std::string()) +
                " for task: " + task.value("_id", std::string()));
  };
  const Json done = co_await client.wait_for_done(task_id, on_status, wait_params);
  // Any final status other than ready counts as failure. With the id `t1` and the reason `too
  // short`, the message ends in `failed with ID: t1 (too short)`; without a reason the brackets
  // are left out.
  if (done.value("status", std::string()) != wire::twelvelabs::TaskStatus::READY) {
    const std::string reason = failure_reason(done);
    throw morv_core::RuntimeError("Video embedding task failed with ID: " + task_id +
                                  (reason.empty() ? "" : " (" + reason + ")"));
  }
  _logger().info("Video embedding task completed with ID: " + task_id);
  // The finished task's status does not supply the vectors; they come from this separate request,
  // returned as raw text for `_parse_video_embedding`.
  co_return co_await client.retrieve_task(task_id, retrieve_params);
}

boost::asio::awaitable<Vector> TwelveLabsEMInvoker::_parse_video_embedding(
    const std::string& embeddings) {
  // The whole-video segments, read straight into their vectors.
  std::vector<Vector> matched = platform::read_scoped_embeddings(
      embeddings, {TwelveLabsOutput::VIDEO_EMBEDDING, TwelveLabsKey::SEGMENTS},
      TwelveLabsOutput::EMBEDDING_SCOPE, wire::twelvelabs::VideoEmbeddingScope::VIDEO,
      TwelveLabsOutput::FLOAT);
  // Clip segments do not count, so an answer holding nothing but clips ends here too.
  if (matched.empty()) {
    throw morv_core::ValueError("No video segments found in video embedding response.");
  }
  // A single vector is returned unchanged, without calling the fuser. Two or more are fused into
  // one, so a video yields exactly one vector like every other item.
  if (matched.size() == 1) {
    co_return std::move(matched.front());
  }
  co_return co_await vector_fuser()->fuse(std::move(matched));
}

}  // namespace morv_inference::em_invoker
