// The message-list operations of `BaseLMInvoker` and the helper they share.
//
// The members (`_get_system_message`, `_separate_system_message`,
// `_extract_structured_output`, `_build_tool_call_message`,
// `_merge_adjacent_tool_result_messages`) are defined in
// message_operations.cpp; providers call them while formatting a request and
// the tool loop calls them between model calls.
//
//   is_tool_result_message(Message::user(ToolResult::create("call-1", "42")));  // true
//
// Nothing here throws but the structured-output extraction, which raises
// `morv_core::TypeError` for a value that is not a mapping.
#pragma once

#include "morv_inference/schema/message.hpp"

namespace morv_inference::lm_invoker::internal {

// True for a message whose every content is a tool result (and so for an
// empty one): adjacent messages of this kind merge into one.
bool is_tool_result_message(const schema::Message& message);

}  // namespace morv_inference::lm_invoker::internal
