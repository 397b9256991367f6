#include "morv_inference/lm_invoker/internal/google/stream.hpp"

#include <optional>

#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/schema/stream_buffer.hpp"
#include "platform/google_genai/stream.hpp"

namespace morv_inference::lm_invoker::internal::google {

boost::asio::awaitable<schema::LMOutput> process_stream(
    platform::google_genai::GenerateContentStream& chunks, Streamer& streamer,
    const TranslatorContext& context) {
  schema::LMOutput output;
  schema::StreamBuffer buffer;
  for (;;) {
    // Most chunks are buffered already; taking those without suspending
    // saves each the stream's coroutine frames.
    std::optional<morv_core::Json> chunk = chunks.try_next();
    if (!chunk && !(chunk = co_await chunks.next()))
      break;
    streamer.mark_first_chunk();
    for (const morv_core::Json* part : response_parts(*chunk))
      co_await process_part(*part, output, &buffer, &streamer, context);
    process_citation(*chunk, output, &buffer);
    process_analytics(*chunk, output, context);
  }
  co_await flush_text_buffer(&buffer, output, &streamer);
  flush_citation_buffer(&buffer, output);
  co_return output;
}

}  // namespace morv_inference::lm_invoker::internal::google
