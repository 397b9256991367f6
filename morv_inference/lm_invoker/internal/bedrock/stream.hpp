// The streaming side of the Bedrock invoker: ConverseStream events to
// response events and the final `LMOutput`.
//
//   auto events = co_await client.converse_stream(parameters);
//   LMOutput output = co_await process_stream(events, streamer, context);
//
// Every event marks the chain's first chunk. The first non-empty text
// fragment of a block emits a response start under a fresh UUID, each
// fragment a response content event, and the block's stop a response end
// before its text item is added. A tool use opens at its block start,
// collects its input text fragment by fragment and becomes a tool call at
// its stop ("{}" when no input came); tool uses emit no events. Reasoning
// and other block kinds are passed over. "messageStop" sets the stop reason
// and "metadata" the usage, as a Converse response does, so the output
// equals the one the same answer gives unstreamed. Text left open when the
// stream ends is not added.
//
// Throws what the stream raises (platform/aws/bedrock_runtime.hpp);
// "httpx.RemoteProtocolError" for an event lacking what its kind needs (a
// tool use without id or name, tool input with no tool use open, a payload
// that is not JSON); the JSON reader's error for tool input that is not
// JSON and the `ToolCall` validation error for input that is not a mapping;
// what the chain's `emit` raises.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "morv_inference/lm_invoker/internal/bedrock/output.hpp"
#include "morv_inference/schema/lm_output.hpp"

namespace platform::aws {
class ConverseEventStream;
}

namespace morv_inference::output_transformer {
class OutputTransformerChain;
}

namespace morv_inference::lm_invoker::internal::bedrock {

boost::asio::awaitable<schema::LMOutput> process_stream(
    platform::aws::ConverseEventStream& events,
    output_transformer::OutputTransformerChain& streamer, const TranslatorContext& context);

}  // namespace morv_inference::lm_invoker::internal::bedrock
