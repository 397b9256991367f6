/*
 * Links the invoker's entry points to the request builders, the client and the output readers. All
 * but `process_stream` forward to one call. `process_stream` carries three pieces of state through
 * its loop: the buffer of the current block, the open tool call and the output being filled.
 */
#include "morv_inference/lm_invoker/internal/xai/translator.hpp"

#include <utility>

#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/xai/stream.hpp"
#include "morv_inference/lm_invoker/mixin/streaming_buffer_mixin.hpp"
#include "morv_inference/lm_invoker/wire/xai.hpp"
#include "morv_inference/schema/events.hpp"
#include "morv_inference/schema/stream_buffer.hpp"
#include "platform/xai/client.hpp"

namespace morv_inference::lm_invoker::internal::xai {

using morv_inference::internal::optional_text;

using morv_core::Json;
using schema::LMOutput;
using schema::StreamBufferType;
namespace wx = wire::xai;

// Streamed and whole calls get the same request, so the flag is ignored. The coroutine starts only
// when awaited, so the object behind `config` must live until then.
boost::asio::awaitable<Json> Translator::build_request(std::string model, Json messages,
                                                       const Json& config, bool /*stream*/,
                                                       const TranslatorContext& /*context*/) {
  co_return chat_request(model, std::move(messages), config);
}

boost::asio::awaitable<Json> Translator::send(platform::xai::AsyncClient& client, Json request) {
  co_return co_await client.sample(std::move(request));
}

boost::asio::awaitable<std::unique_ptr<platform::xai::ChatStream>> Translator::open_stream(
    platform::xai::AsyncClient& client, Json request) {
  co_return co_await client.stream(std::move(request));
}

boost::asio::awaitable<LMOutput> Translator::process_output(const Json& response,
                                                            const TranslatorContext& context) {
  co_return process_standard_output(response, context);
}

boost::asio::awaitable<LMOutput> Translator::process_stream(
    std::unique_ptr<platform::xai::ChatStream>& chunks,
    output_transformer::OutputTransformerChain& streamer, const TranslatorContext& context) {
  platform::xai::ChatStream& stream = *chunks;
  const mixin::StreamBlocks blocks(context.thinking_enabled);
  schema::StreamBuffer buffer;
  LMOutput output;
  StreamToolCalls calls;
  // Has to run before `switch_to`, while the buffer's type still names the block being left. The
  // type check also keeps a call that stayed open from being parsed again on every later text
  // chunk.
  const auto leave_tool_call = [&] {
    if (buffer.type == StreamBufferType::TOOL_CALL) {
      calls.leave(output);
    }
  };
  while (auto item = co_await stream.next()) {
    streamer.mark_first_chunk();
    const Json& chunk = item->chunk;
    const std::string reasoning = optional_text(chunk, wx::Key::REASONING_CONTENT);
    // With thinking off, reasoning is neither emitted nor buffered.
    if (context.thinking_enabled && !reasoning.empty()) {
      leave_tool_call();
      co_await blocks.switch_to(StreamBufferType::THINKING, buffer, output, streamer);
      if (morv_core::Emission pending =
              streamer.emit_content<schema::ThinkingEvent>(buffer.id, reasoning)) {
        co_await pending.rest();
      }
      buffer.thinking += reasoning;
    }
    const std::string text = optional_text(chunk, wx::Key::CONTENT);
    if (!text.empty()) {
      leave_tool_call();
      co_await blocks.switch_to(StreamBufferType::TEXT, buffer, output, streamer);
      if (morv_core::Emission pending =
              streamer.emit_content<schema::ResponseEvent>(buffer.id, text)) {
        co_await pending.rest();
      }
      buffer.text += text;
    }
    // Comes last within a chunk, so a chunk with both text and calls ends in the tool-call block,
    // and the next text chunk goes through `leave_tool_call`.
    if (carries_tool_calls(chunk)) {
      co_await blocks.switch_to(StreamBufferType::TOOL_CALL, buffer, output, streamer);
      calls.take(chunk, context, output);
    }
    // Runs for each item, including those without text, reasoning or calls.
    process_analytics(item->response, output, context);
  }
  co_await blocks.switch_to("", buffer, output, streamer);
  // Unlike `leave`, this adds the open call even if its arguments are incomplete, so a stream cut
  // off in the middle of a call ends in the exception from `tool_call_from`.
  calls.flush(output);
  // A stream that sent nothing has no response to read more from.
  if (stream.chunk_count() > 0) {
    const Json response = stream.response();
    process_citations(response, output);
    process_code_exec_results(response, output, context);
  }
  co_return output;
}

}  // namespace morv_inference::lm_invoker::internal::xai
