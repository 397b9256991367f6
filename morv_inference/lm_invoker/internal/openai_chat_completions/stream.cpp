#include "morv_inference/lm_invoker/internal/openai_chat_completions/stream.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "platform/openai/chat_completion_chunk.hpp"

namespace morv_inference::lm_invoker::internal::openai_chat_completions {

ToolCallAssembler::Call& ToolCallAssembler::call_for(
    const platform::openai::ToolCallFragment& fragment) {
  if (fragment.index) {
    for (auto& call : calls_) {
      if (call.index == fragment.index) {
        return call;
      }
    }
    calls_.push_back(Call{fragment.index, {}, {}, std::nullopt});
    return calls_.back();
  }
  bool new_id = fragment.id && !fragment.id->empty();
  for (const auto& call : calls_) {
    if (new_id && call.id == *fragment.id) {
      new_id = false;
    }
  }
  if (new_id || calls_.empty()) {
    calls_.push_back(Call{std::nullopt, {}, {}, std::nullopt});
  }
  return calls_.back();
}

void ToolCallAssembler::add(const platform::openai::ToolCallFragment& fragment) {
  Call& call = call_for(fragment);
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

std::vector<schema::ToolCall> ToolCallAssembler::finish() {
  std::vector<schema::ToolCall> finished;
  for (auto& call : calls_) {
    if (!call.arguments) {
      throw morv_core::TypeError("The streamed tool call '" + call.name +
                                 "' carried no arguments text.");
    }
    finished.push_back(
        schema::ToolCall::create(call.id, call.name, morv_core::parse_json(*call.arguments)));
  }
  calls_.clear();
  return finished;
}

}  // namespace morv_inference::lm_invoker::internal::openai_chat_completions
