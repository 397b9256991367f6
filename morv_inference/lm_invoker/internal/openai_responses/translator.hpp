// The OpenAI Responses translator as `ProviderLMInvoker` takes it: the fixed
// entry points (provider_lm_invoker_definitions.hpp) over request.hpp,
// output.hpp and stream.hpp.
//
//   Json request = co_await Translator::build_request(model, input, config, false, context);
//   LMOutput output = co_await Translator::process_answer(
//       co_await Translator::send_answer(client, std::move(request)), context);
//
// A message's text and attachments go out as one message of its role; its
// reasoning, function calls and their outputs as input items of their own
// (the service refuses them inside a message's content), in the order the
// message holds them. `merge_reasoning_items` then joins the summaries of
// neighbouring reasoning items of one id, as the service takes one item per id.
//
// Throws what the functions behind each entry point throw;
// `count_input_tokens` raises `morv_core::ValueError` for an answer without
// "input_tokens".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/internal/openai_responses/output.hpp"
#include "morv_inference/lm_invoker/internal/openai_responses/request.hpp"
#include "morv_inference/lm_invoker/internal/openai_responses/stream.hpp"
#include "morv_inference/lm_invoker/internal/translator_context.hpp"
#include "platform/openai/events.hpp"

namespace platform::openai {
class AsyncOpenAI;
}  // namespace platform::openai

namespace morv_inference::lm_invoker::internal::openai_responses {

struct Translator {
  static morv_core::Json wire_messages(schema::MessageRole role, morv_core::Json parts);
  static morv_core::Json system_config(const std::optional<std::string>& text);
  static morv_core::Json parse_text(const std::string& text, schema::MessageRole role,
                                    const TranslatorContext&) {
    return openai_responses::parse_text(text, role);
  }
  static morv_core::Json parse_attachment(const schema::attachment::Attachment& content,
                                          const TranslatorContext&) {
    return openai_responses::parse_attachment(content);
  }
  static morv_core::Json parse_url_attachment(const schema::attachment::URLAttachment& content,
                                              const TranslatorContext&) {
    return openai_responses::parse_url_attachment(content);
  }
  static morv_core::Json parse_tool_call(const schema::ToolCall& content,
                                         const TranslatorContext&) {
    return openai_responses::parse_tool_call(content);
  }
  static morv_core::Json parse_tool_result(const schema::ToolResult& content,
                                           const TranslatorContext&) {
    return openai_responses::parse_tool_result(content);
  }
  static morv_core::Json parse_thinking(const schema::Thinking& content, const TranslatorContext&) {
    return openai_responses::parse_thinking(content);
  }

  // The context's MCP credentials are resolved into the request.
  static boost::asio::awaitable<morv_core::Json> build_request(std::string model,
                                                               morv_core::Json messages,
                                                               const morv_core::Json& config,
                                                               bool stream,
                                                               const TranslatorContext& context);
  static boost::asio::awaitable<std::string> send_answer(platform::openai::AsyncOpenAI& client,
                                                         morv_core::Json request);
  // A request of text messages written without the tree (request.hpp).
  static std::optional<std::string> write_request(std::string_view model,
                                                  const std::vector<schema::Message>& messages,
                                                  const morv_core::Json& config, bool stream,
                                                  const TranslatorContext&) {
    return write_request_text(model, messages, config, stream);
  }
  static boost::asio::awaitable<std::string> send_answer_text(platform::openai::AsyncOpenAI& client,
                                                              std::string request);
  static boost::asio::awaitable<platform::openai::EventStream> open_stream_text(
      platform::openai::AsyncOpenAI& client, std::string request);
  static boost::asio::awaitable<platform::openai::EventStream> open_stream(
      platform::openai::AsyncOpenAI& client, morv_core::Json request);
  static boost::asio::awaitable<schema::LMOutput> process_answer(std::string_view body,
                                                                 const TranslatorContext& context);
  static schema::LMOutput read_answer(std::string_view body, const TranslatorContext& context) {
    return openai_responses::process_answer(body, context);
  }
  static boost::asio::awaitable<schema::LMOutput> process_stream(
      platform::openai::EventStream& events, output_transformer::OutputTransformerChain& streamer,
      const TranslatorContext& context) {
    return openai_responses::process_stream(events, streamer, context);
  }
};

// The formatted input with neighbouring reasoning items of one id joined.
morv_core::Json merge_reasoning_items(morv_core::Json items);

// The configuration less "include" goes to the token count.
boost::asio::awaitable<std::int64_t> count_input_tokens(platform::openai::AsyncOpenAI& client,
                                                        const std::string& model,
                                                        const morv_core::Json& input,
                                                        const morv_core::Json& config,
                                                        const TranslatorContext& context);

}  // namespace morv_inference::lm_invoker::internal::openai_responses
