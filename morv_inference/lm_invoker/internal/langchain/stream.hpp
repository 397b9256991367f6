// The streamed call of the LangChain invoker: one response block of events
// for the chunks' texts, and the chunks added up into one message.
//
//   AIMessage message = co_await invoke_streaming(model, messages, config, streamer);
//
// Each chunk marks the first chunk on the streamer; a chunk with text opens
// the block (a start event with a fresh UUID-4 id) unless it is open, then
// emits a content event with its text; after the last chunk an open block
// ends. Chunks without text (tool-call fragments, a closing usage chunk) emit
// nothing and are still added up. No chunk at all gives an empty AI message.
//
// Throws `morv_core::TypeError` when `config` holds "stream_usage", which
// the call passes itself; whatever the stream raises passes through (a block
// that was opened then gets no end event).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <vector>

#include "morv_core/json.hpp"
#include "platform/langchain/chat_model.hpp"

namespace morv_inference::output_transformer {
class OutputTransformerChain;
}

namespace morv_inference::lm_invoker::internal::langchain {

// {"stream_usage": true} followed by the entries of `config`.
morv_core::Json stream_kwargs(const morv_core::Json& config);

boost::asio::awaitable<platform::langchain::AIMessage> invoke_streaming(
    std::shared_ptr<platform::langchain::Runnable> model,
    std::vector<platform::langchain::BaseMessage> messages, morv_core::Json config,
    output_transformer::OutputTransformerChain& streamer);

}  // namespace morv_inference::lm_invoker::internal::langchain
