// The Anthropic Messages translator as `ProviderLMInvoker` takes it: the
// fixed entry points (provider_lm_invoker_definitions.hpp) over request.hpp,
// output.hpp and stream.hpp.
//
//   Json request = co_await Translator::build_request(model, input, config, false, context);
//   LMOutput output = co_await Translator::process_answer(
//       co_await Translator::send_answer(client, std::move(request)), context);
//
// A common call skips the tree: `write_request` writes the same body as text
// (request_writer.hpp), or gives nothing for the tree to build, and
// `send_answer_text` / `open_stream_text` send it.
//
// Throws what the functions behind each entry point throw; `build_request`
// raises `morv_core::TypeError` for a configuration key "model" or "messages".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/internal/anthropic/output.hpp"
#include "morv_inference/lm_invoker/internal/anthropic/request.hpp"
#include "morv_inference/lm_invoker/internal/anthropic/request_writer.hpp"
#include "morv_inference/lm_invoker/internal/anthropic/stream.hpp"
#include "morv_inference/lm_invoker/internal/translator_context.hpp"
#include "platform/anthropic/message_stream.hpp"

namespace platform::anthropic {
// Used here by reference alone, so the declaration is enough; translator.cpp includes the full
// client.
class AsyncAnthropic;
}  // namespace platform::anthropic

namespace morv_inference::lm_invoker::internal::anthropic {

// Stateless: each entry point is static and gets what it needs as arguments. Several members share
// a name with the namespace function they forward to, and the member hides it inside the struct,
// so the `anthropic::` prefix must stay: without it the call would resolve to the member itself.
struct Translator {
  static morv_core::Json wire_messages(schema::MessageRole role, morv_core::Json parts);
  static morv_core::Json system_config(const std::optional<std::string>& text) {
    return anthropic::system_config(text);
  }
  // The role is ignored because a text part has the same form for any speaker; `wire_message` sets
  // the role and drops empty texts.
  static morv_core::Json parse_text(const std::string& text, schema::MessageRole,
                                    const TranslatorContext&) {
    return anthropic::parse_text(text);
  }
  // Reached on the tree path, since `write_request` gives nothing as soon as a message holds an
  // attachment.
  static morv_core::Json parse_attachment(const schema::attachment::Attachment& content,
                                          const TranslatorContext&) {
    return anthropic::parse_attachment(content);
  }
  static morv_core::Json parse_url_attachment(const schema::attachment::URLAttachment& content,
                                              const TranslatorContext&) {
    return anthropic::parse_url_attachment(content);
  }
  static morv_core::Json parse_tool_call(const schema::ToolCall& content,
                                         const TranslatorContext&) {
    return anthropic::parse_tool_call(content);
  }
  static morv_core::Json parse_tool_result(const schema::ToolResult& content,
                                           const TranslatorContext&) {
    return anthropic::parse_tool_result(content);
  }
  // May give null for reasoning the service cannot take back; `wire_message` leaves such parts
  // out, so the result can go into the parts unchecked.
  static morv_core::Json parse_thinking(const schema::Thinking& content, const TranslatorContext&) {
    return anthropic::parse_thinking(content);
  }

  // The definition ignores `stream` and `context`: the tree is the same for both kinds of call,
  // and the choice between `send_answer` and `open_stream` decides. On the text path, by contrast,
  // the flag is written into the body.
  static boost::asio::awaitable<morv_core::Json> build_request(std::string model,
                                                               morv_core::Json messages,
                                                               const morv_core::Json& config,
                                                               bool stream,
                                                               const TranslatorContext& context);
  static boost::asio::awaitable<std::string> send_answer(
      platform::anthropic::AsyncAnthropic& client, morv_core::Json request);
  static boost::asio::awaitable<platform::anthropic::MessageStream> open_stream(
      platform::anthropic::AsyncAnthropic& client, morv_core::Json request);
  // An empty result is no error but the signal to go through `build_request`. The views and
  // references are read during the call and nothing of them is kept, as the result owns its body
  // and betas. `stream` must match the later call: true for `open_stream_text`, false for
  // `send_answer_text`.
  static std::optional<WrittenRequest> write_request(std::string_view model,
                                                     const std::vector<schema::Message>& messages,
                                                     const morv_core::Json& config, bool stream,
                                                     const TranslatorContext& /*context*/) {
    return anthropic::write_request(model, messages, config, stream);
  }
  // Consumes the request, so a caller that may need to send it again has to keep a copy.
  static boost::asio::awaitable<std::string> send_answer_text(
      platform::anthropic::AsyncAnthropic& client, WrittenRequest request);
  static boost::asio::awaitable<platform::anthropic::MessageStream> open_stream_text(
      platform::anthropic::AsyncAnthropic& client, WrittenRequest request);
  // The awaitable keeps the view, not the characters, so the answer's text must live until the
  // await is over. A temporary within the same full expression, as in the header example, does.
  static boost::asio::awaitable<schema::LMOutput> process_answer(std::string_view body,
                                                                 const TranslatorContext& context);
  // The same reading as `process_answer` without a coroutine: the output is ready on return and
  // `body` is needed just for the call.
  static schema::LMOutput read_answer(std::string_view body, const TranslatorContext& context) {
    return anthropic::process_answer(body, context);
  }
  // Returns the inner awaitable without a frame of its own. That coroutine holds its three
  // arguments by reference, so the stream, the chain and the context must outlive the await.
  static boost::asio::awaitable<schema::LMOutput> process_stream(
      platform::anthropic::MessageStream& events,
      output_transformer::OutputTransformerChain& streamer, const TranslatorContext& context) {
    return anthropic::process_stream(events, streamer, context);
  }
};

}  // namespace morv_inference::lm_invoker::internal::anthropic
