// The output side of the OpenAI Responses translator: a complete response
// (or the one a stream's terminal event carries) as an `LMOutput`.
//
//   ParseOptions options;
//   options.has_function_tools = true;
//   LMOutput output = process_standard_output(response, options);
//
// Output items become texts or structured output, generated images, tool
// calls, reasoning, MCP calls, code-interpreter results and citations, in the
// response's item order; then the token usage and the finish details. The
// caller's output hooks see each raw item after the built-in processors.
//
// Usage counts the response leaves out are 0; usage that cannot be read (a
// count that is no count, contradictory counts) never fails the call: the
// output has no usage, its metadata marks the usage invalid, and one warning
// is logged.
//
// Throws: the embedded provider error (`utils::OpenAIEmbeddedError`) for a
// response with status "failed"; `morv_core::JSONDecodeError` or
// `morv_core::RecursionError` for call arguments that are no JSON or nest too
// deep; record validation errors of malformed items, unchanged.
#pragma once

#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/lm_invoker/openai_hooks.hpp"
#include "morv_inference/schema/lm_output.hpp"
#include "morv_inference/schema/type_alias.hpp"
#include "morv_inference/utils/openai.hpp"

namespace morv_inference::lm_invoker::internal::openai_responses {

struct ParseOptions {
  std::optional<schema::ResponseSchema> response_schema;
  bool has_function_tools = false;
  bool thinking_enabled = false;
  std::vector<OutputHooks> output_hooks;
  std::vector<StreamingHooks> streaming_hooks;
  // Where the invalid-usage warning goes; the invoker's own logger.
  const morv_core::Logger* logger = nullptr;
};

void raise_for_embedded_error(const morv_core::Json& response);
utils::OpenAIEmbeddedError build_embedded_error(const morv_core::Json& error);

// A call's "arguments" text as JSON; an unset value is an empty mapping.
morv_core::Json parse_arguments(const morv_core::Json& arguments);

void process_texts(const morv_core::Json& item, schema::LMOutput& output,
                   const ParseOptions& options);
void process_attachments(const morv_core::Json& item, schema::LMOutput& output);
void process_tool_calls(const morv_core::Json& item, schema::LMOutput& output,
                        const ParseOptions& options);
void process_thinkings(const morv_core::Json& item, schema::LMOutput& output,
                       const ParseOptions& options);
void process_mcp_calls(const morv_core::Json& item, schema::LMOutput& output);
void process_code_exec_results(const morv_core::Json& item, schema::LMOutput& output);
void process_citations(const morv_core::Json& item, schema::LMOutput& output);
void process_analytics(const morv_core::Json& response, schema::LMOutput& output,
                       const ParseOptions& options);
// The seven item processors on each output item, the hooks, then the usage.
void process_output_components(const morv_core::Json& response, schema::LMOutput& output,
                               const ParseOptions& options);
schema::LMOutput process_standard_output(const morv_core::Json& response,
                                         const ParseOptions& options);

}  // namespace morv_inference::lm_invoker::internal::openai_responses
