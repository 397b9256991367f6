// The Google Gen AI translator as `ProviderLMInvoker` takes it: the fixed
// entry points (provider_lm_invoker_definitions.hpp) over request.hpp,
// output.hpp and stream.hpp.
//
//   Json request = co_await Translator::build_request(model, contents, config, false, context);
//   // {"model": ..., "contents": [...], "config": {...}}: the client takes the three apart
//
// Throws what the functions behind each entry point throw.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/internal/google/output.hpp"
#include "morv_inference/lm_invoker/internal/google/request.hpp"
#include "morv_inference/lm_invoker/internal/google/request_text.hpp"
#include "morv_inference/lm_invoker/internal/google/stream.hpp"
#include "morv_inference/lm_invoker/internal/translator_context.hpp"
#include "platform/google_genai/client.hpp"
#include "platform/google_genai/stream.hpp"

namespace morv_inference::lm_invoker::internal::google {

struct Translator {
  static morv_core::Json wire_messages(schema::MessageRole role, morv_core::Json parts) {
    morv_core::Json content = wire_content(role, std::move(parts));
    morv_core::Json messages = morv_core::Json::array();
    if (!content.is_null()) {
      messages.push_back(std::move(content));
    }
    return messages;
  }
  static morv_core::Json system_config(const std::optional<std::string>& text) {
    return google::system_config(text);
  }
  static morv_core::Json parse_text(const std::string& text, schema::MessageRole,
                                    const TranslatorContext&) {
    return google::parse_text(text);
  }
  static morv_core::Json parse_attachment(const schema::attachment::Attachment& content,
                                          const TranslatorContext& context);
  static morv_core::Json parse_url_attachment(const schema::attachment::URLAttachment& content,
                                              const TranslatorContext&) {
    return google::parse_url_attachment(content);
  }
  static morv_core::Json parse_tool_call(const schema::ToolCall& content,
                                         const TranslatorContext&) {
    return google::parse_tool_call(content);
  }
  static morv_core::Json parse_tool_result(const schema::ToolResult& content,
                                           const TranslatorContext&) {
    return google::parse_tool_result(content);
  }
  static morv_core::Json parse_thinking(const schema::Thinking& content, const TranslatorContext&) {
    return google::parse_thinking(content);
  }

  static boost::asio::awaitable<morv_core::Json> build_request(std::string model,
                                                               morv_core::Json contents,
                                                               const morv_core::Json& config,
                                                               bool stream,
                                                               const TranslatorContext& context);
  static boost::asio::awaitable<std::string> send_answer(platform::google_genai::Client& client,
                                                         morv_core::Json request);
  static boost::asio::awaitable<platform::google_genai::GenerateContentStream> open_stream(
      platform::google_genai::Client& client, morv_core::Json request);
  // The same request written straight to text where its messages are all
  // text (request_text.hpp); the body is the same streamed or not.
  static std::optional<WrittenRequest> write_request(std::string_view model,
                                                     const std::vector<schema::Message>& messages,
                                                     const morv_core::Json& config, bool /*stream*/,
                                                     const TranslatorContext& /*context*/) {
    return google::write_request(model, messages, config);
  }
  // The client's awaitables themselves: they own the request.
  static boost::asio::awaitable<std::string> send_answer_text(
      platform::google_genai::Client& client, WrittenRequest request);
  static boost::asio::awaitable<platform::google_genai::GenerateContentStream> open_stream_text(
      platform::google_genai::Client& client, WrittenRequest request);
  static boost::asio::awaitable<schema::LMOutput> process_answer(std::string_view body,
                                                                 const TranslatorContext& context) {
    co_return google::process_answer(body, context);
  }
  // Reading never waits: the invoker calls this in place of the above.
  static schema::LMOutput read_answer(std::string_view body, const TranslatorContext& context) {
    return google::process_answer(body, context);
  }
  static boost::asio::awaitable<schema::LMOutput> process_stream(
      platform::google_genai::GenerateContentStream& chunks, Streamer& streamer,
      const TranslatorContext& context) {
    return google::process_stream(chunks, streamer, context);
  }
};

}  // namespace morv_inference::lm_invoker::internal::google
