// The output side of the OpenAI Responses translator: a complete response
// (or the one a stream's terminal event carries) as an `LMOutput`.
//
//   LMOutput output = process_standard_output(response, context);
//   LMOutput read = process_answer(http_response.body, context);  // the same, from the text
//
// Output items become texts or structured output, generated images, tool
// calls, reasoning, MCP calls, code-interpreter results and citations, in the
// response's item order; then the token usage and the finish details. The
// caller's output hooks (the context's `output_hooks`) see each raw item after
// the built-in processors; structured output goes through the context's
// invoker.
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

#include <string_view>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/internal/translator_context.hpp"
#include "morv_inference/schema/lm_output.hpp"
#include "morv_inference/schema/type_alias.hpp"
#include "morv_inference/utils/openai.hpp"

namespace morv_inference::lm_invoker::internal::openai_responses {

void raise_for_embedded_error(const morv_core::Json& response);
utils::OpenAIEmbeddedError build_embedded_error(const morv_core::Json& error);

// A call's "arguments" text as JSON; an unset value is an empty mapping.
morv_core::Json parse_arguments(const morv_core::Json& arguments);

// The seven item processors on each output item, the hooks, then the usage.
void process_output_components(const morv_core::Json& response, schema::LMOutput& output,
                               const TranslatorContext& context);
schema::LMOutput process_standard_output(const morv_core::Json& response,
                                         const TranslatorContext& context);
// The same of the answer's body, read in place unless output hooks need
// each item as a tree; an empty body reads as an empty mapping. Also throws
// what `platform::read_json` throws for a body that is no JSON.
schema::LMOutput process_answer(std::string_view body, const TranslatorContext& context);

}  // namespace morv_inference::lm_invoker::internal::openai_responses
