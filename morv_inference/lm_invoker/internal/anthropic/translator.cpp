/*
 * Carries a request from message parts to the service and back along two paths. The tree path
 * wraps parts into messages, merges them with the configuration and sends the resulting JSON; the
 * text path sends an already written body, with its betas passed beside it as options. Either path
 * ends in a whole answer's text or an open stream, and requests are moved along at each step.
 */
#include "morv_inference/lm_invoker/internal/anthropic/translator.hpp"

#include <utility>

#include "morv_core/json_object.hpp"
#include "morv_inference/lm_invoker/internal/merged_request.hpp"
#include "morv_inference/lm_invoker/wire/anthropic.hpp"
#include "platform/anthropic/client.hpp"
#include "platform/anthropic/messages.hpp"

namespace morv_inference::lm_invoker::internal::anthropic {

using morv_core::Json;
namespace wa = wire::anthropic;

// A null message, as when the parts held nothing but an empty text, gives an empty list, not a
// list holding null.
Json Translator::wire_messages(schema::MessageRole role, Json parts) {
  Json message = wire_message(role, std::move(parts));
  Json messages = Json::array();
  if (!message.is_null()) {
    messages.push_back(std::move(message));
  }
  return messages;
}

// `config` is held by reference and read once the awaitable runs, so it must outlive the await;
// `model` and `messages` are moved into the frame.
boost::asio::awaitable<Json> Translator::build_request(std::string model, Json messages,
                                                       const Json& config, bool /*stream*/,
                                                       const TranslatorContext& /*context*/) {
  co_return merged_request(morv_core::json_object({{wa::Field::MODEL, std::move(model)},
                                                   {wa::Field::MESSAGES, std::move(messages)}}),
                           config, "beta.messages.create");
}

boost::asio::awaitable<std::string> Translator::send_answer(
    platform::anthropic::AsyncAnthropic& client, Json request) {
  co_return co_await client.beta().messages().create_answer(std::move(request));
}

boost::asio::awaitable<std::string> Translator::send_answer_text(
    platform::anthropic::AsyncAnthropic& client, WrittenRequest request) {
  // `options()` moves out just the betas, so `request.body` is still whole for the move below.
  platform::anthropic::RequestOptions options = std::move(request).options();
  // The client's own awaitable, handed over: its arguments move into its frame.
  return client.beta().messages().create_answer_text(std::move(request.body), std::move(options));
}

boost::asio::awaitable<platform::anthropic::MessageStream> Translator::open_stream_text(
    platform::anthropic::AsyncAnthropic& client, WrittenRequest request) {
  platform::anthropic::RequestOptions options = std::move(request).options();
  co_return co_await client.beta().messages().stream_text(std::move(request.body),
                                                          std::move(options));
}

boost::asio::awaitable<schema::LMOutput> Translator::process_answer(
    std::string_view body, const TranslatorContext& context) {
  // Qualified because the bare name would find this member and not the namespace function.
  co_return anthropic::process_answer(body, context);
}

boost::asio::awaitable<platform::anthropic::MessageStream> Translator::open_stream(
    platform::anthropic::AsyncAnthropic& client, Json request) {
  co_return co_await client.beta().messages().stream(std::move(request));
}

}  // namespace morv_inference::lm_invoker::internal::anthropic
