// The Bedrock Converse translator as `ProviderLMInvoker` takes it: the fixed
// entry points (provider_lm_invoker_definitions.hpp) over request.hpp,
// output.hpp and stream.hpp. Bedrock takes no URL attachment and no thinking
// record: those entry points are left out.
//
//   Json request = co_await Translator::build_request(model, input, config, false, context);
//
// Throws what the functions behind each entry point throw; `build_request`
// raises `morv_core::TypeError` for a configuration key "modelId" or "messages".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/internal/bedrock/output.hpp"
#include "morv_inference/lm_invoker/internal/bedrock/request.hpp"
#include "morv_inference/lm_invoker/internal/bedrock/request_text.hpp"
#include "morv_inference/lm_invoker/internal/bedrock/stream.hpp"
#include "morv_inference/lm_invoker/internal/translator_context.hpp"
#include "platform/aws/bedrock_runtime.hpp"

namespace morv_inference::lm_invoker::internal::bedrock {

struct Translator {
  static morv_core::Json wire_messages(schema::MessageRole role, morv_core::Json parts) {
    morv_core::Json messages = morv_core::Json::array();
    messages.push_back(wire_message(role, std::move(parts)));
    return messages;
  }
  static morv_core::Json system_config(const std::optional<std::string>& text) {
    return bedrock::system_config(text);
  }
  static morv_core::Json parse_text(const std::string& text, schema::MessageRole,
                                    const TranslatorContext&) {
    return bedrock::parse_text(text);
  }
  static morv_core::Json parse_attachment(const schema::attachment::Attachment& content,
                                          const TranslatorContext&) {
    return bedrock::parse_attachment(content);
  }
  static morv_core::Json parse_tool_call(const schema::ToolCall& content,
                                         const TranslatorContext&) {
    return bedrock::parse_tool_call(content);
  }
  static morv_core::Json parse_tool_result(const schema::ToolResult& content,
                                           const TranslatorContext&) {
    return bedrock::parse_tool_result(content);
  }

  static boost::asio::awaitable<morv_core::Json> build_request(std::string model,
                                                               morv_core::Json messages,
                                                               const morv_core::Json& config,
                                                               bool stream,
                                                               const TranslatorContext& context);
  static boost::asio::awaitable<std::string> send_answer(
      platform::aws::BedrockRuntimeClient& client, morv_core::Json request);
  static boost::asio::awaitable<platform::aws::ConverseEventStream> open_stream(
      platform::aws::BedrockRuntimeClient& client, morv_core::Json request);
  // The same request written straight to text where its messages are all
  // text (request_text.hpp); the body is the same streamed or not.
  static std::optional<WrittenRequest> write_request(std::string_view model,
                                                     const std::vector<schema::Message>& messages,
                                                     const morv_core::Json& config, bool /*stream*/,
                                                     const TranslatorContext& /*context*/) {
    return bedrock::write_request(model, messages, config);
  }
  // The client's awaitables themselves: they own the request.
  static boost::asio::awaitable<std::string> send_answer_text(
      platform::aws::BedrockRuntimeClient& client, WrittenRequest request);
  static boost::asio::awaitable<platform::aws::ConverseEventStream> open_stream_text(
      platform::aws::BedrockRuntimeClient& client, WrittenRequest request);
  static boost::asio::awaitable<schema::LMOutput> process_answer(std::string_view body,
                                                                 const TranslatorContext& context);
  // Reading never waits: the invoker calls this in place of the above.
  static schema::LMOutput read_answer(std::string_view body, const TranslatorContext& context) {
    return process_converse_answer(body, context);
  }
  static boost::asio::awaitable<schema::LMOutput> process_stream(
      platform::aws::ConverseEventStream& events,
      output_transformer::OutputTransformerChain& streamer, const TranslatorContext& context) {
    return bedrock::process_stream(events, streamer, context);
  }
};

}  // namespace morv_inference::lm_invoker::internal::bedrock
