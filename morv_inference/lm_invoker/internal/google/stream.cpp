#include "morv_inference/lm_invoker/internal/google/stream.hpp"

#include <optional>

#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/schema/events.hpp"
#include "morv_inference/schema/stream_buffer.hpp"
#include "platform/google_genai/stream.hpp"

namespace morv_inference::lm_invoker::internal::google {

namespace {

using platform::google_genai::GenerateContentChunk;

// Whether the citation and usage steps would take anything from the chunk:
// they read the first candidate's grounding and finish reason, and a
// response without candidates for its prompt feedback. Most chunks hold
// parts alone and go without the JSON tree those steps read.
bool says_more_than_parts(const GenerateContentChunk& chunk) {
  if (!chunk.candidates || chunk.candidates->empty())
    return chunk.prompt_feedback.has_value();
  const auto& first = chunk.candidates->front();
  return first.finish_reason || first.grounding_metadata;
}

// Whether the part is more text for the response block already open, the
// bulk of a stream: `process_text_part` would only add it to the block and
// emit it, which the loop does itself, without a coroutine frame per chunk.
bool continues_text_block(const platform::google_genai::StreamPart& part,
                          const schema::StreamBuffer& buffer, const TranslatorContext& context) {
  return part.text && !part.text->empty() && part.thought != true && !context.has_response_schema &&
         !buffer.text.empty();
}

}  // namespace

boost::asio::awaitable<schema::LMOutput> process_stream(
    platform::google_genai::GenerateContentStream& chunks, Streamer& streamer,
    const TranslatorContext& context) {
  schema::LMOutput output;
  schema::StreamBuffer buffer;
  // The usage is read with the finish reason alone (`process_analytics`).
  chunks.skip_unfinished_usage();
  for (;;) {
    // Most chunks are buffered already; taking those without suspending
    // saves each the stream's coroutine frames. Each chunk is done with
    // before the next is asked for, so it is read into the last one's
    // storage.
    const GenerateContentChunk* chunk = chunks.try_next_in_place();
    if (chunk == nullptr && (chunk = co_await chunks.next_in_place()) == nullptr)
      break;
    streamer.mark_first_chunk();
    if (chunk->candidates) {
      for (const auto& candidate : *chunk->candidates) {
        if (!candidate.parts)
          continue;
        for (const auto& part : *candidate.parts) {
          if (!part.whole.is_null()) {
            co_await process_part(part.whole, output, &buffer, &streamer, context);
          } else if (continues_text_block(part, buffer, context)) {
            buffer.text += *part.text;
            if (morv_core::Emission pending =
                    streamer.emit_content<schema::ResponseEvent>(buffer.id, *part.text)) {
              co_await pending.rest();
            }
          } else if (part.text) {
            co_await process_text_part(*part.text, part.thought, output, &buffer, &streamer,
                                       context);
          }
        }
      }
    }
    if (says_more_than_parts(*chunk)) {
      const morv_core::Json response = chunk->to_json_without_parts();
      process_citation(response, output, &buffer);
      process_analytics(response, output, context);
    }
  }
  co_await flush_text_buffer(&buffer, output, &streamer);
  flush_citation_buffer(&buffer, output);
  co_return output;
}

}  // namespace morv_inference::lm_invoker::internal::google
