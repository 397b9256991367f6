// Assembles the tool calls of a streamed Chat Completions response.
//
//   ToolCallAssembler calls;
//   for (const auto& fragment : choice.tool_calls) {                      // per chunk
//     if (calls.starts_call(fragment)) { /* close the open block */ }
//     calls.add(fragment, output.outputs.size());
//   }
//   calls.finish(output);                                                 // at the end
//
// Fragments are gathered per call, keyed by their "index", so a call whose
// arguments arrive between text or reasoning deltas, or between another
// call's fragments, is parsed only once whole. A fragment without an index
// (some servers leave it out) starts a new call when it carries an id not
// seen yet and continues the latest call otherwise. Each call goes into the
// output where it began: at the item count given with its first fragment,
// so text before and after it stay on their sides.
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

#include "morv_inference/schema/lm_output.hpp"

namespace platform::openai {
struct ToolCallFragment;
}

namespace morv_inference::lm_invoker::internal::openai_chat_completions {

class ToolCallAssembler {
 public:
  // Whether `fragment` begins a call rather than continuing one.
  bool starts_call(const platform::openai::ToolCallFragment& fragment) const;
  // `position` is the output's item count; only a call's first fragment
  // keeps it.
  void add(const platform::openai::ToolCallFragment& fragment, std::size_t position);
  bool empty() const noexcept { return calls_.empty(); }
  // Puts every call into `output` at its place, and forgets them.
  void finish(schema::LMOutput& output);

 private:
  struct Call {
    std::optional<std::int64_t> index;
    std::string id;
    std::string name;
    std::optional<std::string> arguments;
    std::size_t position = 0;
  };
  Call& call_for(const platform::openai::ToolCallFragment& fragment, std::size_t position);

  std::vector<Call> calls_;
};

}  // namespace morv_inference::lm_invoker::internal::openai_chat_completions
