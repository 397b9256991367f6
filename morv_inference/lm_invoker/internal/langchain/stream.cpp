/*
 * Streams a model's answer, sending text to the streamer as it arrives while adding up the chunks
 * into the full message that is returned.
 */
#include "morv_inference/lm_invoker/internal/langchain/stream.hpp"

#include <optional>
#include <string>
#include <utility>

#include "morv_core/chunk.hpp"
#include "morv_core/errors.hpp"
#include "morv_inference/lm_invoker/wire/langchain.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/schema/events.hpp"

namespace morv_inference::lm_invoker::internal::langchain {

using morv_core::Json;
namespace lc = platform::langchain;
using wire::langchain::Key;

// The result starts with stream_usage set, and a config that names it too is rejected, as a
// duplicate keyword argument is in Python. A config that is not an object adds nothing.
Json stream_kwargs(const Json& config) {
  Json kwargs = Json{{Key::STREAM_USAGE, true}};
  if (!config.is_object()) {
    return kwargs;
  }
  for (const auto& [name, value] : config.items()) {
    if (name == Key::STREAM_USAGE) {
      throw morv_core::TypeError(
          "astream() got multiple values for keyword argument 'stream_usage'");
    }
    kwargs[name] = value;
  }
  return kwargs;
}

// `streamer` is held by reference across suspensions, so it must outlive the coroutine.
boost::asio::awaitable<lc::AIMessage> invoke_streaming(
    std::shared_ptr<lc::Runnable> model, std::vector<lc::BaseMessage> messages, Json config,
    output_transformer::OutputTransformerChain& streamer) {
  std::unique_ptr<lc::ChunkStream> stream =
      model->astream(std::move(messages), stream_kwargs(config));
  std::optional<lc::AIMessageChunk> accumulated;
  std::string block_id;
  while (std::optional<lc::AIMessageChunk> chunk = co_await stream->next()) {
    streamer.mark_first_chunk();
    std::string text = lc::content_text(chunk->content);
    if (!text.empty()) {
      // An empty id means no block is open. The start event waits for the first real text, so an
      // answer without text sends neither start nor end.
      if (block_id.empty()) {
        block_id = morv_core::make_uuid4();
        co_await streamer.emit(schema::ResponseEvent::start(block_id));
      }
      if (morv_core::Emission pending =
              streamer.emit_content<schema::ResponseEvent>(block_id, text)) {
        // The rest is awaited before the next chunk is read, which keeps events in order.
        co_await pending.rest();
      }
    }
    if (accumulated) {
      *accumulated += *chunk;
    } else {
      // The chunk is moved from only here, after its text has been taken.
      accumulated = std::move(*chunk);
    }
  }
  if (!block_id.empty()) {
    co_await streamer.emit(schema::ResponseEvent::end(block_id));
  }
  // A stream without chunks gives a default message.
  co_return accumulated ? accumulated->to_message() : lc::AIMessage{};
}

}  // namespace morv_inference::lm_invoker::internal::langchain
