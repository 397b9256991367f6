// The streaming side of the Google invoker.
//
//   auto chunks = co_await client.models().generate_content_stream(model, contents, config);
//   LMOutput output = co_await process_stream(chunks, streamer, context);
//
// Every chunk marks the chain's first chunk, then each of its parts goes
// through the part processors with the stream's buffer (output.hpp), its
// citations are kept in the buffer and its usage and finish details are
// taken when its first candidate finished. At the end the open response
// block closes and the citations follow the last item. Inline data adds
// nothing in a stream. So the final output holds what the complete response
// would give, text joined per block.
//
// Throws what the stream raises (platform/google_genai/stream.hpp) and what
// the processors and the chain's `emit` raise.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "morv_inference/lm_invoker/internal/google/output.hpp"
#include "morv_inference/schema/lm_output.hpp"

namespace platform::google_genai {
class GenerateContentStream;
}

namespace morv_inference::lm_invoker::internal::google {

boost::asio::awaitable<schema::LMOutput> process_stream(
    platform::google_genai::GenerateContentStream& chunks, Streamer& streamer,
    const TranslatorContext& context);

}  // namespace morv_inference::lm_invoker::internal::google
