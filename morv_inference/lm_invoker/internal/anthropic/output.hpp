// The response side of the Anthropic invoker: content blocks, citations,
// usage and the regrouping of text and citations.
//
//   TranslatorContext context{invoker.get()};
//   LMOutput output = co_await process_standard_output(message, context);
//   LMOutput read = process_answer(http_response.body, context);  // from the answer's text
//
// Every processor takes any block and returns at once when the block is not
// of its kind. With a streamer, the text, thinking and code-execution
// processors also emit their block's end event under `block_id`. Usage never
// fails a call: missing counts read as 0, and counts that contradict each
// other leave the output without usage, marked invalid in its metadata, with
// one warning.
//
// Throws: the structured-output errors of `_extract_structured_output`
// (a tool input that is not a mapping, or that fails the record class).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/internal/translator_context.hpp"
#include "morv_inference/schema/lm_output.hpp"

namespace morv_inference::output_transformer {
class OutputTransformerChain;
}

namespace morv_inference::lm_invoker {
class BaseLMInvoker;
}

namespace morv_inference::lm_invoker::internal::anthropic {

// Runs the text, tool-call, thinking, code-execution, code-result and
// citation processors on one block, in that order.
boost::asio::awaitable<void> process_block(const morv_core::Json& block, schema::LMOutput& output,
                                           const TranslatorContext& context,
                                           output_transformer::OutputTransformerChain* streamer,
                                           const std::string& block_id);

void process_citations(const morv_core::Json& block, schema::LMOutput& output);
void process_analytics(const morv_core::Json& message, schema::LMOutput& output,
                       const TranslatorContext& context);
// Joins each stretch of texts and places its citations after it, once the
// output holds a citation; otherwise the output comes back unchanged.
schema::LMOutput postprocess_output(schema::LMOutput output);

boost::asio::awaitable<schema::LMOutput> process_standard_output(const morv_core::Json& message,
                                                                 const TranslatorContext& context);
// The same of the answer's body, read in place; an empty body reads as an
// empty mapping. Also throws what `platform::read_json` throws for a body
// that is no JSON.
schema::LMOutput process_answer(std::string_view body, const TranslatorContext& context);

}  // namespace morv_inference::lm_invoker::internal::anthropic
