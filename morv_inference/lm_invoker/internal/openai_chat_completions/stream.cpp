/*
 * Gathers the pieces of streamed tool calls in `calls_` and turns them into output items once the
 * stream is over. `add` finds its call through `call_for`, which appends an entry when
 * `starts_call` says so; id and name keep their first non-empty value, while argument text
 * accumulates. `finish` parses each whole text, inserts the calls at their recorded positions and
 * empties `calls_`, so it has to follow the last `add`.
 */
#include "morv_inference/lm_invoker/internal/openai_chat_completions/stream.hpp"

#include <algorithm>
#include <memory>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "platform/openai/chat_completion_chunk.hpp"

namespace morv_inference::lm_invoker::internal::openai_chat_completions {

bool ToolCallAssembler::starts_call(const platform::openai::ToolCallFragment& fragment) const {
  if (fragment.index) {
    for (const auto& call : calls_) {
      if (call.index == fragment.index) {
        return false;
      }
    }
    return true;
  }
  // An id counts as new only if it is non-empty and no gathered call has it. With nothing gathered
  // yet even a bare fragment starts a call, so `call_for` never takes `back()` of an empty vector.
  bool new_id = fragment.id && !fragment.id->empty();
  for (const auto& call : calls_) {
    if (new_id && call.id == *fragment.id) {
      new_id = false;
    }
  }
  return new_id || calls_.empty();
}

ToolCallAssembler::Call& ToolCallAssembler::call_for(
    const platform::openai::ToolCallFragment& fragment, std::size_t position) {
  if (starts_call(fragment)) {
    calls_.push_back(Call{fragment.index, {}, {}, std::nullopt, position});
    return calls_.back();
  }
  if (fragment.index) {
    for (auto& call : calls_) {
      if (call.index == fragment.index) {
        return call;
      }
    }
  }
  return calls_.back();
}

void ToolCallAssembler::add(const platform::openai::ToolCallFragment& fragment,
                            std::size_t position) {
  Call& call = call_for(fragment, position);
  if (call.id.empty() && fragment.id) {
    call.id = *fragment.id;
  }
  if (call.name.empty() && fragment.name) {
    call.name = *fragment.name;
  }
  if (fragment.arguments) {
    if (!call.arguments) {
      call.arguments.emplace();
    }
    call.arguments->append(*fragment.arguments);
  }
}

void ToolCallAssembler::finish(schema::LMOutput& output) {
  std::size_t placed = 0;
  for (auto& call : calls_) {
    if (!call.arguments) {
      throw morv_core::TypeError("The streamed tool call '" + call.name +
                                 "' carried no arguments text.");
    }
    auto tool_call = std::make_shared<schema::ToolCall>(
        schema::ToolCall::create(call.id, call.name, morv_core::parse_json(*call.arguments)));
    // Calls began in order, so each one's place is past those put in before.
    const std::size_t at = std::min(call.position + placed, output.outputs.size());
    // With items [t0, t1] and calls A and B both begun at position 1, A goes to 1 and B to 1 + 1 =
    // 2, giving [t0, A, B, t1].
    output.outputs.insert(
        output.outputs.begin() + static_cast<std::ptrdiff_t>(at),
        schema::LMOutputItem::create(schema::LMOutputType::kToolCall, std::move(tool_call)));
    ++placed;
  }
  calls_.clear();
}

}  // namespace morv_inference::lm_invoker::internal::openai_chat_completions
