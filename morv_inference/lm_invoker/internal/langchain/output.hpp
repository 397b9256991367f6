// The output side of the LangChain invoker: a chat model's answer as an
// `LMOutput` with tool calls, token usage and finish details.
//
//   LMOutput output = process_output(answer, *invoker);
//
// Items come in this order: the structured item (with a response schema; the
// raw message's text is left out) or the message's text, then its tool calls
// when the invoker has tools. Token usage comes from `usage_metadata`
// ("input_tokens", "output_tokens", "cache_read"/"cache_creation" of
// "input_token_details", "reasoning" of "output_token_details"; a missing
// count is 0); finish details are always {"finish_reason": the response
// metadata's, or null}.
//
// Usage never fails a call that answered: a message without usage metadata
// gives no token usage, and counts of the wrong kind or that contradict each
// other (cached and cache-write above the input, thinking above the output)
// leave the output without token usage, marked invalid in its metadata, with
// one warning.
//
// Throws: `morv_core::JSONDecodeError` / `RecursionError` for tool-call
// arguments that are not JSON; the tool-call record's `ValidationError` for
// arguments that are not a mapping; `morv_core::ValueError` when the
// structured-output runnable could not parse the answer (its reason in the
// message) or gave nothing; `morv_core::TypeError` for a plain answer where a
// structured one was due; the record class's own validation errors.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/schema/lm_output.hpp"
#include "morv_inference/schema/model_id.hpp"
#include "morv_inference/schema/tool_call.hpp"
#include "morv_inference/schema/type_alias.hpp"
#include "platform/langchain/chat_model.hpp"

namespace morv_inference::lm_invoker {
class BaseLMInvoker;
}

namespace morv_inference::lm_invoker::internal::langchain {

schema::LMOutput process_output(const platform::langchain::RunnableOutput& answer,
                                const BaseLMInvoker& invoker);

// In the message's order; arguments given as JSON text are decoded.
std::vector<schema::ToolCall> extract_tool_calls(const platform::langchain::AIMessage& message);

schema::TokenUsage read_usage(const morv_core::Json& usage_metadata);
void process_analytics(const platform::langchain::AIMessage& message, schema::LMOutput& output,
                       const morv_core::Logger& logger, const schema::ModelId& model_id);

}  // namespace morv_inference::lm_invoker::internal::langchain
