// The request side of the LangChain invoker: the library's messages as
// LangChain messages, function tools as LangChain tools, and the schema a
// structured-output runnable is made with.
//
//   Json formatted = format_messages(messages, parse_content);  // the invoker's _parse_content
//   auto lc_messages = platform::langchain::messages_from_json(formatted);
//
// A message of tool results becomes one tool message per result and no
// message of its own; a message with tool calls becomes one AI message (its
// text parts as content, its calls as `tool_calls`); any other message the
// class of its role (`MESSAGE_CLASS_MAP`) with the list of its parts. Tool
// results never go inside another message: mixed with other contents they
// become tool messages of their own, before the rest of the message (after
// the AI message that holds a message's tool calls), since chat APIs take a
// tool answer only as a message of its own that follows the call.
//
// Throws what the content parser throws (the base's "`Thinking` is not
// supported." for a thinking content), and the attachment's data-URL errors.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/static_table.hpp"
#include "morv_core/tool.hpp"
#include "morv_inference/schema/message.hpp"
#include "morv_inference/schema/type_alias.hpp"
#include "platform/langchain/messages.hpp"
#include "platform/langchain/tools.hpp"

namespace morv_inference::lm_invoker::internal::langchain {

// A role's LangChain message class, as a constructor from a content list.
using MessageClass = platform::langchain::BaseMessage (*)(morv_core::Json content);
extern const morv_core::StaticTable<std::map<schema::MessageRole, MessageClass>> MESSAGE_CLASS_MAP;

// {"type": "text", "text": text}
morv_core::Json text_part(const std::string& text);
// {"type": "image_url", "image_url": {"url": the data URL}}
morv_core::Json attachment_part(const schema::attachment::Attachment& attachment);
// {"type": "tool_call", "id", "name", "args": the mapping unchanged}
morv_core::Json tool_call_part(const schema::ToolCall& tool_call);
// The JSON form of a tool message answering the result's call.
morv_core::Json tool_message(const schema::ToolResult& tool_result);

using ContentParser = std::function<morv_core::Json(const schema::MessageContent&)>;
// The JSON forms of the LangChain messages (platform::langchain::to_json), in order.
morv_core::Json format_messages(const std::vector<schema::Message>& messages,
                                const ContentParser& parse_content);

platform::langchain::Tool format_tool(const morv_core::Tool& tool);
// A mapping as it is; a record class's JSON schema.
morv_core::Json structured_output_schema(const schema::ResponseSchema& response_schema);

}  // namespace morv_inference::lm_invoker::internal::langchain
