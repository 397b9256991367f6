// The per-chunk step of an xAI stream that is not about emitting events: the
// tool calls assembled from the pieces the chunks carry, by id.
//
//   StreamToolCalls calls;
//   if (carries_tool_calls(chunk)) { /* switch to the tool-call buffer */
//     calls.take(chunk, context, output); }
//   calls.leave(output);  // before text or reasoning
//   calls.flush(output);  // at the end of the stream
//
// A call is added to the output once a call with another id starts, or when
// text or reasoning follows and its arguments are whole JSON, or at the end.
//
// Throws `morv_core::JSONDecodeError` or `morv_core::ValueError` (as
// `tool_call_from`) for a call whose arguments are not a JSON object when it
// is added.
#pragma once

#include <string>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/internal/xai/output.hpp"
#include "morv_inference/schema/lm_output.hpp"

namespace morv_inference::lm_invoker::internal::xai {

// Whether a chunk of the client's view holds pieces of tool calls.
bool carries_tool_calls(const morv_core::Json& chunk);

class StreamToolCalls {
 public:
  // Takes the chunk's pieces of registered tools' calls.
  void take(const morv_core::Json& chunk, const TranslatorContext& context,
            schema::LMOutput& output);
  // Text or reasoning comes next: a call whose arguments are not yet whole
  // stays open, to take the rest of its pieces.
  void leave(schema::LMOutput& output);
  void flush(schema::LMOutput& output);

 private:
  void take_piece(const morv_core::Json& call, schema::LMOutput& output);

  std::string id_;
  morv_core::Json call_;  // {"id", "function": {"name", "arguments"}}; null when none is open
};

}  // namespace morv_inference::lm_invoker::internal::xai
