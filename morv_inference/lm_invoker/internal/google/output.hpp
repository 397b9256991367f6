// The response side of the Google invoker: parts, citations, usage and
// finish details of a generate-content response or stream chunk.
//
//   TranslatorContext context{.invoker = invoker.get(), .has_function_tools = true};
//   LMOutput output = co_await process_standard_output(response, context);
//   LMOutput read = process_answer(http_response.body, context);  // from the answer's text
//
// A response is read in the REST API's names ("candidates", "functionCall",
// "usageMetadata", ...). Every processor looks at its own member of a part
// and returns at once without it. With a buffer and a streamer (streaming),
// text gathers in the buffer under one response block, which closes (its end
// event, one text item) before a tool call or a thought and at the end;
// thoughts and code each emit a start, content and end triple of their own.
// A standard call emits nothing.
//
// Usage never fails a call: missing counts read as 0, and counts that are
// not whole numbers or contradict each other leave the output without usage,
// marked invalid in its metadata, with one warning.
//
// Throws: the structured-output errors of `_extract_structured_output` (text
// that is not a JSON object, or that fails the record class);
// "google.genai.errors.APIError" for a thought signature that is not base64,
// since it could not be sent back; what the chain's `emit` raises.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/internal/translator_context.hpp"
#include "morv_inference/schema/lm_output.hpp"
#include "morv_inference/schema/stream_buffer.hpp"

namespace morv_inference::output_transformer {
class OutputTransformerChain;
}

namespace morv_inference::lm_invoker {
class BaseLMInvoker;
}

namespace morv_inference::lm_invoker::internal::google {

using Streamer = output_transformer::OutputTransformerChain;

// A record of the service as the client library dumps it: field names in
// snake case.
morv_core::Json dump_record(const morv_core::Json& record);

// The text, tool-call, thinking, code and code-result processors, in order.
boost::asio::awaitable<void> process_part(const morv_core::Json& part, schema::LMOutput& output,
                                          schema::StreamBuffer* buffer, Streamer* streamer,
                                          const TranslatorContext& context);
// What `process_part` does for a part of text alone, given its text and its
// "thought" flag, without a JSON tree: a stream's parts are mostly these.
boost::asio::awaitable<void> process_text_part(std::string text, std::optional<bool> thought,
                                               schema::LMOutput& output,
                                               schema::StreamBuffer* buffer, Streamer* streamer,
                                               const TranslatorContext& context);
void process_attachment(const morv_core::Json& part, schema::LMOutput& output,
                        const TranslatorContext& context);
// Closes the open response block: its end event and one text item.
boost::asio::awaitable<void> flush_text_buffer(schema::StreamBuffer* buffer,
                                               schema::LMOutput& output, Streamer* streamer);

// The first candidate's grounding sources as citations: into the buffer when
// given (a stream adds them at its end), else into the output.
void process_citation(const morv_core::Json& response, schema::LMOutput& output,
                      schema::StreamBuffer* buffer);
void flush_citation_buffer(schema::StreamBuffer* buffer, schema::LMOutput& output);
// Usage and finish details from a response whose first candidate finished,
// or the block reason of a response without candidates.
void process_analytics(const morv_core::Json& response, schema::LMOutput& output,
                       const TranslatorContext& context);

boost::asio::awaitable<schema::LMOutput> process_standard_output(const morv_core::Json& response,
                                                                 const TranslatorContext& context);
// The same of the response's body, read in place. Also throws the
// "google.genai.errors.APIError" of a body that is no JSON.
schema::LMOutput process_answer(std::string_view body, const TranslatorContext& context);

}  // namespace morv_inference::lm_invoker::internal::google
