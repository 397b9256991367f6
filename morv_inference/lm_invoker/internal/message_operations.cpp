/*
 * Reshapes message lists around a model call. Before the call, a leading system message can be
 * split off and neighbouring tool-result messages joined; afterwards, the model's output can be
 * turned back into an assistant message for the next round. System texts are looked for only at
 * the front of the list, and both splitting overloads rely on `_get_system_message` for that.
 */
#include "morv_inference/lm_invoker/internal/message_operations.hpp"

#include "morv_core/errors.hpp"
#include "morv_inference/lm_invoker/internal/response_schema.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"

namespace morv_inference::lm_invoker {

namespace internal {

bool is_tool_result_message(const schema::Message& message) {
  for (const schema::MessageContent& content : message.contents) {
    if (!std::holds_alternative<schema::ToolResult>(content)) {
      return false;
    }
  }
  return true;
}

}  // namespace internal

using morv_core::Json;
using morv_core::to_string;
using schema::LMOutput;
using schema::Message;
using schema::MessageContent;
using schema::MessageRole;

std::optional<std::string> BaseLMInvoker::_get_system_message(const schema::LMInput& messages) {
  if (const auto* list = std::get_if<std::vector<Message>>(&messages)) {
    return _get_system_message(*list);
  }
  return std::nullopt;
}

std::optional<std::string> BaseLMInvoker::_get_system_message(
    const std::vector<Message>& messages) {
  // A system message further back isn't looked for and stays in the list where it is.
  if (messages.empty() || messages.front().role != MessageRole::kSystem ||
      messages.front().contents.empty()) {
    return std::nullopt;
  }
  // A system message whose first content isn't text counts as no system message.
  if (const auto* text = std::get_if<std::string>(&messages.front().contents.front())) {
    return *text;
  }
  return std::nullopt;
}

std::pair<std::vector<Message>, std::optional<std::string>> BaseLMInvoker::_separate_system_message(
    const std::vector<Message>& messages) const {
  std::optional<std::string> system = _get_system_message(messages);
  if (!system) {
    return {messages, std::nullopt};
  }
  // A system message on its own is sent as a user message instead, so that the returned list is
  // never empty because of the split: [system "Hi"] becomes [user "Hi"] with no system text.
  if (messages.size() > 1) {
    return {std::vector<Message>(messages.begin() + 1, messages.end()), system};
  }
  return {std::vector<Message>{Message::user(MessageContent(*system))}, std::nullopt};
}

// Same result as the overload above, but reuses the caller's vector instead of copying the
// messages. The system text was copied out first, so erasing the front message can't affect it.
std::pair<std::vector<Message>, std::optional<std::string>> BaseLMInvoker::_separate_system_message(
    std::vector<Message>&& messages) const {
  std::optional<std::string> system = _get_system_message(messages);
  if (!system) {
    return {std::move(messages), std::nullopt};
  }
  if (messages.size() > 1) {
    messages.erase(messages.begin());
    return {std::move(messages), system};
  }
  return {std::vector<Message>{Message::user(MessageContent(*system))}, std::nullopt};
}

schema::LMOutputData BaseLMInvoker::_extract_structured_output(
    const Json& structured_output) const {
  return internal::structured_output_data(structured_output, response_schema_);
}

// Keeps text, thinking and tool calls in their output order and drops other item types. An item
// counts only if its type name and the value it holds agree.
Message BaseLMInvoker::_build_tool_call_message(const LMOutput& lm_output) const {
  std::vector<MessageContent> contents;
  for (const schema::LMOutputItem& item : lm_output.outputs) {
    if (item.type == to_string(schema::LMOutputType::kText)) {
      if (const auto* text = std::get_if<std::string>(&item.output)) {
        contents.emplace_back(*text);
      }
    } else if (item.type == to_string(schema::LMOutputType::kThinking)) {
      if (const auto* thinking = std::get_if<std::shared_ptr<schema::Thinking>>(&item.output)) {
        contents.emplace_back(**thinking);
      }
    } else if (item.type == to_string(schema::LMOutputType::kToolCall)) {
      if (const auto* call = std::get_if<std::shared_ptr<schema::ToolCall>>(&item.output)) {
        contents.emplace_back(**call);
      }
    }
  }
  return Message::assistant(std::move(contents));
}

// Joins each run of tool-result messages into its first one, with the contents in order: [user,
// result A, result B, user] becomes three messages, the second holding A and B.
std::vector<Message> BaseLMInvoker::_merge_adjacent_tool_result_messages(
    const std::vector<Message>& messages) {
  std::vector<Message> merged;
  bool previous_was_tool_result = false;
  for (const Message& message : messages) {
    const bool is_tool_result = internal::is_tool_result_message(message);
    // The flag is true only after a message was pushed, so `merged.back()` exists here.
    if (is_tool_result && previous_was_tool_result) {
      merged.back().contents.insert(merged.back().contents.end(), message.contents.begin(),
                                    message.contents.end());
    } else {
      merged.push_back(message);
    }
    previous_was_tool_result = is_tool_result;
  }
  return merged;
}
}  // namespace morv_inference::lm_invoker
