// The stream side of the OpenAI Responses translator: server events as the
// caller's stream events while they arrive, and the final `LMOutput`.
//
//   auto events = co_await client.responses().create_stream(std::move(body));
//   LMOutput output = co_await process_stream(events, streamer, context);
//
// Text, reasoning-summary and code-interpreter events become block events
// (start, content, end) that share one fresh id per block; a finished web
// search, MCP tool listing or MCP call becomes an activity event. The final
// output is parsed from the complete response of the terminal event, exactly
// as a non-streamed response would be (output.hpp). The caller's streaming
// hooks (the context's `streaming_hooks`) see each raw event after its own
// handling.
//
// A refusal streams as the text block it ends up in. Every member read from
// an event is checked first: an event without what its type needs (a terminal
// or failed event without its "response" object, a finished item without its
// "item", a delta event without its text) raises "openai.APIConnectionError".
//
// Throws: the embedded provider error for an "error" or "response.failed"
// event; "openai.APIConnectionError" when the stream ends before its terminal
// event; the errors of output.hpp for the terminal response.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/internal/openai_responses/output.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/schema/lm_output.hpp"

namespace platform::openai {
class EventStream;
}  // namespace platform::openai

namespace morv_inference::lm_invoker::internal::openai_responses {

// The activity event of a finished output item, when it is one.
boost::asio::awaitable<void> process_stream_activity(
    const morv_core::Json& item, output_transformer::OutputTransformerChain& streamer);

boost::asio::awaitable<schema::LMOutput> process_stream(
    platform::openai::EventStream& events, output_transformer::OutputTransformerChain& streamer,
    const TranslatorContext& context);

}  // namespace morv_inference::lm_invoker::internal::openai_responses
