/*
 * Connects the invoker's fixed entry points to the Bedrock client and to the response reader. A
 * request travels either as a JSON tree, made by `build_request`, or as a `WrittenRequest`, and
 * each form has one call for a whole answer and one for a stream. The answer's text then goes to
 * `process_answer`.
 */
#include "morv_inference/lm_invoker/internal/bedrock/translator.hpp"

#include <utility>

#include "morv_core/json_object.hpp"
#include "morv_inference/lm_invoker/internal/merged_request.hpp"

namespace morv_inference::lm_invoker::internal::bedrock {

using morv_core::Json;

// An asio awaitable starts only when awaited, so `config`, held by reference, must live until
// then; the model and messages are owned by the coroutine's frame.
boost::asio::awaitable<Json> Translator::build_request(std::string model, Json messages,
                                                       const Json& config, bool /*stream*/,
                                                       const TranslatorContext& /*context*/) {
  co_return merged_request(
      morv_core::json_object({{"modelId", std::move(model)}, {"messages", std::move(messages)}}),
      config, "converse");
}

boost::asio::awaitable<std::string> Translator::send_answer(
    platform::aws::BedrockRuntimeClient& client, Json request) {
  co_return co_await client.converse_answer(std::move(request));
}

boost::asio::awaitable<platform::aws::ConverseEventStream> Translator::open_stream(
    platform::aws::BedrockRuntimeClient& client, Json request) {
  co_return co_await client.converse_stream(std::move(request));
}

// A plain function, not a coroutine: it hands back the client's awaitable and so saves a frame.
// Both strings are moved out because `request` ends with this call.
boost::asio::awaitable<std::string> Translator::send_answer_text(
    platform::aws::BedrockRuntimeClient& client, WrittenRequest request) {
  return client.converse_answer_text(std::move(request.model_id), std::move(request.body));
}

boost::asio::awaitable<platform::aws::ConverseEventStream> Translator::open_stream_text(
    platform::aws::BedrockRuntimeClient& client, WrittenRequest request) {
  return client.converse_stream_text(std::move(request.model_id), std::move(request.body));
}

// `body` is a view, so the caller keeps the text alive until the awaitable has finished.
boost::asio::awaitable<schema::LMOutput> Translator::process_answer(
    std::string_view body, const TranslatorContext& context) {
  co_return process_converse_answer(body, context);
}

}  // namespace morv_inference::lm_invoker::internal::bedrock
