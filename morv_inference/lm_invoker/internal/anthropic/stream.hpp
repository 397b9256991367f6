// The streaming side of the Anthropic invoker.
//
//   auto events = co_await client.beta().messages().stream(params);
//   LMOutput output = co_await process_stream(events, streamer, context);
//
// Every event marks the chain's first chunk. A block's start creates its
// event id (a fresh UUID) and emits the start event of text, thinking and
// server tool use blocks; each text, thinking and input-JSON delta is emitted
// as it arrives; a block's stop hands the completed block to the same
// processors as a complete response, which emit its end event; the final
// message sets usage and the stop reason. So the output equals the one a
// complete response gives, item for item. A stream that ends without
// "message_stop" gives its completed blocks without usage.
//
// Throws what the stream raises (see platform/anthropic/message_stream.hpp)
// and what the chain's `emit` and the block processors raise.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "morv_inference/lm_invoker/internal/anthropic/output.hpp"
#include "morv_inference/schema/lm_output.hpp"

namespace platform::anthropic {
class MessageStream;
}

namespace morv_inference::lm_invoker::internal::anthropic {

boost::asio::awaitable<schema::LMOutput> process_stream(
    platform::anthropic::MessageStream& events,
    output_transformer::OutputTransformerChain& streamer, const TranslatorContext& context);

}  // namespace morv_inference::lm_invoker::internal::anthropic
