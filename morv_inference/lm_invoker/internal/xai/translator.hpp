// The xAI chat translator as `ProviderLMInvoker` takes it: the fixed entry
// points (provider_lm_invoker_definitions.hpp) over request.hpp, output.hpp
// and stream.hpp. The system message stays in place among the others, so
// there is no `system_config`.
//
//   Json request = co_await Translator::build_request(model, input, config, true, context);
//   auto chunks = co_await Translator::open_stream(client, std::move(request));
//   LMOutput output = co_await Translator::process_stream(chunks, streamer, context);
//
// The stream is cut into blocks by kind (reasoning while thinking is on,
// text, tool calls), each with its events; tool calls are assembled from
// their pieces (stream.hpp); usage and finish details follow every chunk;
// citations and code-execution results are read from the whole response at
// the end.
//
// Throws what the functions behind each entry point throw.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/internal/translator_context.hpp"
#include "morv_inference/lm_invoker/internal/xai/output.hpp"
#include "morv_inference/lm_invoker/internal/xai/request.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"

namespace platform::xai {
class AsyncClient;
class ChatStream;
}  // namespace platform::xai

namespace morv_inference::lm_invoker::internal::xai {

struct Translator {
  static morv_core::Json wire_messages(schema::MessageRole role, morv_core::Json parts) {
    return xai::wire_messages(role, parts);
  }
  static morv_core::Json parse_text(const std::string& text, schema::MessageRole,
                                    const TranslatorContext&) {
    return xai::parse_text(text);
  }
  static morv_core::Json parse_attachment(const schema::attachment::Attachment& content,
                                          const TranslatorContext&) {
    return xai::parse_attachment(content);
  }
  static morv_core::Json parse_url_attachment(const schema::attachment::URLAttachment& content,
                                              const TranslatorContext&) {
    return xai::parse_url_attachment(content);
  }
  static morv_core::Json parse_tool_call(const schema::ToolCall& content,
                                         const TranslatorContext&) {
    return xai::parse_tool_call(content);
  }
  static morv_core::Json parse_tool_result(const schema::ToolResult& content,
                                           const TranslatorContext&) {
    return xai::parse_tool_result(content);
  }
  static morv_core::Json parse_thinking(const schema::Thinking& content, const TranslatorContext&) {
    return xai::parse_thinking(content);
  }

  static boost::asio::awaitable<morv_core::Json> build_request(std::string model,
                                                               morv_core::Json messages,
                                                               const morv_core::Json& config,
                                                               bool stream,
                                                               const TranslatorContext& context);
  static boost::asio::awaitable<morv_core::Json> send(platform::xai::AsyncClient& client,
                                                      morv_core::Json request);
  static boost::asio::awaitable<std::unique_ptr<platform::xai::ChatStream>> open_stream(
      platform::xai::AsyncClient& client, morv_core::Json request);
  static boost::asio::awaitable<schema::LMOutput> process_output(const morv_core::Json& response,
                                                                 const TranslatorContext& context);
  static boost::asio::awaitable<schema::LMOutput> process_stream(
      std::unique_ptr<platform::xai::ChatStream>& chunks,
      output_transformer::OutputTransformerChain& streamer, const TranslatorContext& context);
};

}  // namespace morv_inference::lm_invoker::internal::xai
