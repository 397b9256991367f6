// The request side of the Chat Completions API: wire messages, tool and
// response-format entries, the built-in configuration and the named
// arguments of one create call.
//
//   Json wire = format_messages(messages, parse_content);
//   Json config = build_config(tools, response_schema, thinking);
//   ChatArguments arguments = build_arguments("gpt-4o-mini", wire, /*stream=*/true, config);
//
// A wire message follows its `Message`: system and user contents become
// lists of parts, an assistant message a text "content" with "tool_calls"
// and "reasoning_content" beside it, and every tool result its own "tool"
// message (before what else its user message holds, since the service wants
// the results right after the calls). No content is dropped: an assistant's
// texts, and its thinkings, are joined with a newline.
//
// Throws `morv_core::ValueError` for a MIME type without exactly one "/" and
// for an attachment without bytes or MIME type.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/tool.hpp"
#include "morv_inference/schema/config.hpp"
#include "morv_inference/schema/message.hpp"
#include "morv_inference/schema/type_alias.hpp"
#include "platform/openai/chat_completions.hpp"

namespace morv_inference::schema::attachment {
class Attachment;
class URLAttachment;
}  // namespace morv_inference::schema::attachment

namespace morv_inference::lm_invoker::internal::openai_chat_completions {

// Turns one content into its part; the invoker's content dispatcher, which
// picks among the parse hooks below by the content's kind.
using ContentParser = std::function<morv_core::Json(const schema::MessageContent& content)>;

morv_core::Json format_messages(const std::vector<schema::Message>& messages,
                                const ContentParser& parse_content);

morv_core::Json parse_text(const std::string& text);
morv_core::Json parse_attachment(const schema::attachment::Attachment& attachment);
morv_core::Json parse_url_attachment(const schema::attachment::URLAttachment& attachment);
morv_core::Json parse_tool_call(const schema::ToolCall& tool_call);
morv_core::Json parse_tool_result(const schema::ToolResult& tool_result);
morv_core::Json parse_thinking(const schema::Thinking& thinking);

// {"type": "function", "function": {"name", "description", "parameters"}};
// a tool without a description sends none.
morv_core::Json format_tool(const morv_core::Tool& tool);
// {"type": "json_schema", "json_schema": {"name", "strict": true, "schema"}}.
morv_core::Json format_response_schema(const schema::ResponseSchema& response_schema);

// "tools", "response_format", then the enabled thinking's arguments and
// "reasoning_effort".
morv_core::Json build_config(const std::vector<morv_core::Tool>& tools,
                             const std::optional<schema::ResponseSchema>& response_schema,
                             const schema::ThinkingConfig& thinking);

// "model", "messages", "stream", then every configuration entry; a streamed
// call's "stream_options" always asks for usage.
platform::openai::ChatArguments build_arguments(const std::string& model, morv_core::Json messages,
                                                bool stream, morv_core::Json config);

}  // namespace morv_inference::lm_invoker::internal::openai_chat_completions
