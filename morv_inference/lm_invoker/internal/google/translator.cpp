/*
 * Connects the generic invoker's entry points to the Google client. A request takes one of two
 * paths: as a JSON tree, which `build_request` packs and `send_answer` or `open_stream` takes
 * apart again, or as ready text, which the two `_text` functions hand straight to the client. No
 * state is kept between calls.
 */
#include "morv_inference/lm_invoker/internal/google/translator.hpp"

#include <utility>

#include "morv_core/json_object.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "platform/google_genai/models.hpp"

namespace morv_inference::lm_invoker::internal::google {

using morv_core::Json;

namespace {

// Keys of the envelope between `build_request` and the two functions that unpack it. The client
// receives the three values separately.
constexpr std::string_view kModel = "model";
constexpr std::string_view kContents = "contents";
constexpr std::string_view kConfig = "config";

}  // namespace

// The `google::` qualifier is needed, since the plain name would find this member.
// `context.invoker` must not be null, as its logger is used.
Json Translator::parse_attachment(const schema::attachment::Attachment& content,
                                  const TranslatorContext& context) {
  return google::parse_attachment(content, InvokerPeer::logger(*context.invoker));
}

// `config` is a reference copied only once the coroutine runs, so it must outlive the await.
boost::asio::awaitable<Json> Translator::build_request(std::string model, Json contents,
                                                       const Json& config, bool /*stream*/,
                                                       const TranslatorContext& /*context*/) {
  co_return morv_core::json_object(
      {{kModel, std::move(model)}, {kContents, std::move(contents)}, {kConfig, config}});
}

boost::asio::awaitable<std::string> Translator::send_answer(platform::google_genai::Client& client,
                                                            Json request) {
  // The model is copied into the coroutine's frame and the other two values are moved out, which
  // leaves `request` spent after the call.
  const std::string model = request[std::string(kModel)].get<std::string>();
  co_return co_await client.models().generate_content_answer(
      model, std::move(request[std::string(kContents)]), std::move(request[std::string(kConfig)]));
}

boost::asio::awaitable<platform::google_genai::GenerateContentStream> Translator::open_stream(
    platform::google_genai::Client& client, Json request) {
  const std::string model = request[std::string(kModel)].get<std::string>();
  co_return co_await client.models().generate_content_stream(
      model, std::move(request[std::string(kContents)]), std::move(request[std::string(kConfig)]));
}

// Not a coroutine: it returns the client's own awaitable and so adds no frame. `request` ends with
// this function, which is why its strings are moved into the call.
boost::asio::awaitable<std::string> Translator::send_answer_text(
    platform::google_genai::Client& client, WrittenRequest request) {
  return client.models().generate_content_answer_text(std::move(request.model),
                                                      std::move(request.body));
}

boost::asio::awaitable<platform::google_genai::GenerateContentStream> Translator::open_stream_text(
    platform::google_genai::Client& client, WrittenRequest request) {
  return client.models().generate_content_stream_text(std::move(request.model),
                                                      std::move(request.body));
}

}  // namespace morv_inference::lm_invoker::internal::google
