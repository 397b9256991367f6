// The response side of the xAI invoker: one complete response (the client's
// view of it, platform/xai/client.hpp) to an `LMOutput`.
//
//   TranslatorContext context{.invoker = invoker.get(), .tool_names = &tool_names};
//   LMOutput output = process_standard_output(response, context);
//
// Items come in this order: the thinking, the text (or the structured
// output), the calls of registered tools, the code-execution results, the
// generated image, the citations. Calls of the service's own tools are
// dropped; code execution comes back as results read from the tool outputs.
// A call that succeeded is never failed by its usage: a response without
// usage has none; counts that contradict each other leave the output without
// usage, marked invalid in its metadata, with one warning.
//
// Throws `morv_core::JSONDecodeError` for tool-call arguments or a
// code-execution result that are not JSON, `morv_core::ValueError` for
// arguments that are not a JSON object, an image that is not a data URL, and
// the structured-output errors of `_extract_structured_output`.
#pragma once

#include <set>
#include <string>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/internal/translator_context.hpp"
#include "morv_inference/schema/lm_output.hpp"
#include "morv_inference/schema/tool_call.hpp"

namespace morv_inference::lm_invoker {
class BaseLMInvoker;
}

namespace morv_inference::lm_invoker::internal::xai {

void process_thinkings(const morv_core::Json& response, schema::LMOutput& output,
                       const TranslatorContext& context);
void process_text(const morv_core::Json& response, schema::LMOutput& output,
                  const TranslatorContext& context);
void process_tool_calls(const morv_core::Json& response, schema::LMOutput& output,
                        const TranslatorContext& context);
void process_code_exec_results(const morv_core::Json& response, schema::LMOutput& output,
                               const TranslatorContext& context);
void process_attachments(const morv_core::Json& response, schema::LMOutput& output,
                         const TranslatorContext& context);
void process_citations(const morv_core::Json& response, schema::LMOutput& output);
// Sets the finish details and the usage from a response (or the summary of a
// stream's response so far) that carries them; leaves them otherwise.
void process_analytics(const morv_core::Json& response, schema::LMOutput& output,
                       const TranslatorContext& context);

schema::LMOutput process_standard_output(const morv_core::Json& response,
                                         const TranslatorContext& context);

// A tool call of the view ({"id", "function": {"name", "arguments"}}) with
// its arguments parsed strictly.
schema::ToolCall tool_call_from(const morv_core::Json& call);
bool is_registered(const morv_core::Json& call, const TranslatorContext& context);

}  // namespace morv_inference::lm_invoker::internal::xai
