// The output side of the Chat Completions API: embedded errors, the three
// per-message extractions, usage and finish analytics, and the tool-call
// argument normalisation that both the standard and the streamed parse end
// with.
//
//   raise_if_response_error(optional_member(response, "error"));
//   for (const Json& choice : response["choices"]) {
//     process_thinking(choice["message"], output, context);
//     process_text(choice["message"], output, context);
//     process_tool_calls(choice["message"], output, context);
//   }
//   process_analytics(view_of(response), output, usage_reader, logger, model_id);
//   normalize_output_tool_calls(output, tool_dict);
//
// Members a server leaves out count as absent, so a self-hosted server's
// sparse answer parses as well as OpenAI's. Usage never fails a call: a
// missing count is 0, a count of the wrong kind or counts that contradict
// each other leave the output without token usage, marked "invalid" in its
// metadata, with one warning.
//
// Throws: the embedded provider error (`utils::OpenAIEmbeddedError`);
// `morv_core::JSONDecodeError` / `RecursionError` for tool-call arguments
// that are not JSON; `morv_core::ValueError` (the record's validation) for
// arguments that are not an object; the structured-output errors of
// `BaseLMInvoker::_extract_structured_output`.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/tool.hpp"
#include "morv_inference/lm_invoker/internal/translator_context.hpp"
#include "morv_inference/schema/lm_output.hpp"
#include "morv_inference/schema/model_id.hpp"
#include "morv_inference/schema/token_usage.hpp"
#include "morv_inference/schema/tool_call.hpp"

namespace platform::openai {
class ChatCompletionChunk;
}

namespace morv_inference::lm_invoker {
class BaseLMInvoker;
}

namespace morv_inference::lm_invoker::internal::openai_chat_completions {

// A string with at least one character.
bool is_text(const morv_core::Json& value);

// What analytics and citations read of a response or of one stream chunk.
struct ResponseView {
  bool has_choices = false;
  // The first choice's finish reason, when it is a non-empty text.
  std::optional<std::string> finish_reason;
  const morv_core::Json* provider = nullptr;
  const morv_core::Json* usage = nullptr;
  // Per choice: its message's annotations, else its delta's (null when none).
  std::vector<const morv_core::Json*> annotations;
};
ResponseView view_of(const morv_core::Json& response);
ResponseView view_of_chunk(const platform::openai::ChatCompletionChunk& chunk);
// The same into `view`, whose storage a stream reuses from chunk to chunk.
void view_of_chunk(const platform::openai::ChatCompletionChunk& chunk, ResponseView& view);

// Raises the embedded error when `error` is a non-empty mapping. Streams
// check every chunk, nearly all without one: those cost no call.
void raise_embedded_response_error(const morv_core::Json& error);
inline void raise_if_response_error(const morv_core::Json& error) {
  if (error.is_object()) {
    raise_embedded_response_error(error);
  }
}

// The first non-empty of "reasoning_content" and "reasoning".
std::optional<std::string> extract_reasoning(const morv_core::Json& message);
void process_thinking(const morv_core::Json& message, schema::LMOutput& output,
                      const TranslatorContext& context);
// A refusal wins over the content; with a response schema the content is
// repaired into structured output.
void process_text(const morv_core::Json& message, schema::LMOutput& output,
                  const TranslatorContext& context);
// Nothing when the invoker has no tools; arguments parsed as strict JSON.
void process_tool_calls(const morv_core::Json& message, schema::LMOutput& output,
                        const TranslatorContext& context);
schema::ToolCall tool_call_from(const morv_core::Json& entry);

// Reads one usage mapping into a token usage; a ValueError for counts of the
// wrong kind or that contradict each other. A plain function: a stream passes
// one for every chunk, and a pointer costs nothing to pass.
using UsageReader = schema::TokenUsage (*)(const morv_core::Json& usage);
schema::TokenUsage read_usage(const morv_core::Json& usage);
// A count of the usage: absent or null is nullopt, an integral number its
// value; ValueError for anything else.
std::optional<std::int64_t> usage_count(const morv_core::Json& object, std::string_view name);

// Whether the response carries any of what `process_analytics` reads: most
// chunks of a stream carry none, and a stream asks before it fetches what the
// call takes (its invoker's logger and model id, calls of their own).
inline bool carries_analytics(const ResponseView& response) {
  const auto present = [](const morv_core::Json* member) {
    return member != nullptr && !member->is_null();
  };
  return response.finish_reason || present(response.provider) || present(response.usage);
}

// Finish reason, provider, BYOK flag and token usage; repeatable over the
// chunks of one stream (an invalid usage is final for the output). The id
// is written out only for a warning: streams call this for every chunk.
void process_analytics(const ResponseView& response, schema::LMOutput& output,
                       UsageReader usage_reader, const morv_core::Logger& logger,
                       const schema::ModelId& model_id);

bool is_string_typed(const morv_core::Json& property);
void normalize_tool_call(schema::ToolCall& tool_call,
                         const std::map<std::string, morv_core::Tool>& tool_dict);
void normalize_output_tool_calls(schema::LMOutput& output,
                                 const std::map<std::string, morv_core::Tool>& tool_dict);

// A whole answer's body read as the invoker's own answer steps read it (per
// choice thinking, text and tool calls; no citations; analytics with
// `read_usage`), from the text in place where it allows, then its tool calls
// normalised. An empty body reads as an empty mapping. Also throws what
// `platform::read_json` throws for a body that is no JSON.
schema::LMOutput process_answer(std::string_view body, const TranslatorContext& context,
                                const morv_core::Logger& logger, const schema::ModelId& model_id,
                                const std::map<std::string, morv_core::Tool>& tool_dict);

}  // namespace morv_inference::lm_invoker::internal::openai_chat_completions
