// The response side of the Bedrock invoker: a Converse response to an
// `LMOutput`, and the usage and stop reason that ConverseStream events carry
// in the same shapes.
//
//   TranslatorContext context{invoker.get()};
//   LMOutput output = process_converse_response(response, context);
//   LMOutput read = process_converse_answer(http_response.body, context);  // from the text
//
// Content blocks are walked in order: a non-empty "text" becomes a text
// item, a "toolUse" a tool call, or the structured output when the invoker
// has a response schema (the forced tool's input). Blocks of other kinds
// (citations, reasoning) are passed over. Usage never fails a call: missing
// counts read as 0, and counts that are not whole non-negative numbers leave
// the output without usage, marked invalid in its metadata, with one warning.
//
// A missing stop reason is recorded as null rather than failing the call.
//
// Throws `platform::RawProviderError` ("httpx.RemoteProtocolError") for a
// response that has no "output" / "message" / "content" list or a tool use
// without its id, name or input; the `ToolCall` validation error for an input
// that is not a mapping; the structured-output errors of
// `_extract_structured_output` (an input that is not a mapping, or that fails
// the record class).
#pragma once

#include <string_view>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/internal/translator_context.hpp"
#include "morv_inference/schema/lm_output.hpp"

namespace morv_inference::lm_invoker {
class BaseLMInvoker;
}

namespace morv_inference::lm_invoker::internal::bedrock {

schema::LMOutput process_converse_response(const morv_core::Json& response,
                                           const TranslatorContext& context);
// The same of the response's body, read in place. Also throws what
// `platform::read_json` throws for a body that is no JSON.
schema::LMOutput process_converse_answer(std::string_view body, const TranslatorContext& context);

// Appends the tool call (or structured output) of one tool use.
void add_tool_use(const morv_core::Json& tool_use, schema::LMOutput& output,
                  const TranslatorContext& context);

// Sets `token_usage` from the "usage" of `result` (a Converse response or a
// metadata event).
void process_token_usage(const morv_core::Json& result, schema::LMOutput& output,
                         const TranslatorContext& context);

// Sets the "stopReason" finish detail from `result` (a Converse response or
// a messageStop event); null when the service left it out.
void process_finish_details(const morv_core::Json& result, schema::LMOutput& output);

}  // namespace morv_inference::lm_invoker::internal::bedrock
