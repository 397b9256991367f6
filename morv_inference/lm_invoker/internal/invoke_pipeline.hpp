// The call pipeline of `BaseLMInvoker` and the helpers it shares.
//
// `invoke` processes the input once (input transformers, message checks, the
// content policy, attachment context, the system message, the configuration
// merge), then makes model calls: each inside a client span, retried under the
// invoker's policy, each attempt with a fresh output-transformer chain. While
// the model asks for tools and calls remain, the tools run in parallel and
// their results follow the assistant's tool-call message. These members, and
// `count_input_tokens` and `get_context_window`, are defined in
// invoke_pipeline.cpp.
//
//   streaming_prevented(Json{{"type", "object"}});  // true: a schema turns streaming off
//   carry_usage(first_output, second_output);       // second's usage now covers both
//
// Nothing here throws.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "morv_core/json.hpp"
#include "morv_inference/schema/lm_output.hpp"
#include "morv_inference/schema/type_alias.hpp"

namespace morv_inference::lm_invoker::internal {

// True when the response schema is given and not empty: structured output is
// not streamed.
bool streaming_prevented(const std::optional<schema::ResponseSchema>& schema);

// A later call's usage includes the earlier calls'; an earlier rejected usage
// makes the total unknown, so the mark travels to the last output.
void carry_usage(const schema::LMOutput& previous, schema::LMOutput& next);

// A tool's result as the text of its ToolResult: a string as it is, anything
// else in Python's printed form.
std::string tool_output_text(const morv_core::Json& result);

}  // namespace morv_inference::lm_invoker::internal
