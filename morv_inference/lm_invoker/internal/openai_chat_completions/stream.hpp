// Assembles the tool calls of a streamed Chat Completions response.
//
//   ToolCallAssembler calls;
//   for (const auto& fragment : choice.tool_calls) calls.add(fragment);   // per chunk
//   output.add_tool_call(calls.finish());                                 // at the end
//
// Fragments are gathered per call, keyed by their "index", so a call whose
// arguments arrive between text or reasoning deltas, or between another
// call's fragments, is parsed only once whole. A fragment without an index
// (some servers leave it out) starts a new call when it carries an id not
// seen yet and continues the latest call otherwise. Calls come out in the
// order they began.
//
// Throws from `finish()`: `morv_core::TypeError` for a call that never got an
// arguments text, `morv_core::JSONDecodeError` for arguments that are not
// JSON (the empty text included), the tool-call record's `ValueError` for
// arguments that are not an object.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "morv_inference/schema/tool_call.hpp"

namespace platform::openai {
struct ToolCallFragment;
}

namespace morv_inference::lm_invoker::internal::openai_chat_completions {

class ToolCallAssembler {
 public:
  void add(const platform::openai::ToolCallFragment& fragment);
  bool empty() const noexcept { return calls_.empty(); }
  std::vector<schema::ToolCall> finish();

 private:
  struct Call {
    std::optional<std::int64_t> index;
    std::string id;
    std::string name;
    std::optional<std::string> arguments;
  };
  Call& call_for(const platform::openai::ToolCallFragment& fragment);

  std::vector<Call> calls_;
};

}  // namespace morv_inference::lm_invoker::internal::openai_chat_completions
