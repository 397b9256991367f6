// The request side of the xAI invoker: the built-in configuration, tools and
// structured output, and the messages in the JSON form of the service's
// request messages (see platform/xai/client.hpp).
//
//   BuiltConfig built = build_config(model_name, tools, native_tools, schema, thinking, logger);
//   Json parts = Json::array({parse_text("Hi")});
//   Json messages = wire_messages(MessageRole::kUser, parts);
//   Json request = chat_request(model_name, all_messages, config);
//
// Message parts are the service's content members ({"text"}, {"image_url"},
// {"file"}) plus three forms the message builder lifts out of the parts: a
// tool-call dictionary ({"id", "function": {"name", "arguments"}}) becomes an
// entry of the message's tool calls, a tool result becomes a tool message of
// its own that answers its call by id, and a thinking becomes the assistant
// message's reasoning text.
//
// Throws `morv_core::ValueError` from `build_config` for a response schema
// with tools and for the image-generation tool on a model without "-image";
// `morv_core::TypeError` from the request builders for a configuration that
// names "model", "messages" or "prompt"; `morv_core::ValueError` "Image
// generation requires exactly one text message." from `image_request`.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/tool.hpp"
#include "morv_inference/schema/config.hpp"
#include "morv_inference/schema/enums.hpp"
#include "morv_inference/schema/native_tool.hpp"
#include "morv_inference/schema/thinking.hpp"
#include "morv_inference/schema/tool_call.hpp"
#include "morv_inference/schema/tool_result.hpp"
#include "morv_inference/schema/type_alias.hpp"

namespace morv_inference::schema::attachment {
class Attachment;
class URLAttachment;
}  // namespace morv_inference::schema::attachment

namespace morv_inference::lm_invoker::internal::xai {

bool is_image_generation_model(const std::string& model_name);

morv_core::Json format_tool(const morv_core::Tool& tool);
// Null for a native tool that has no entry in "tools".
morv_core::Json format_native_tool(const schema::NativeTool& tool);
morv_core::Json format_response_schema(const schema::ResponseSchema& schema);

struct BuiltConfig {
  morv_core::Json config = morv_core::Json::object();
  // The native tools, with the image-generation tool an image model needs.
  std::vector<schema::NativeTool> native_tools;
  std::set<std::string> tool_names;
};

// Everything is checked before anything is returned, so a caller that
// commits the result only on success stays as it was on failure.
BuiltConfig build_config(const std::string& model_name, const std::vector<morv_core::Tool>& tools,
                         const std::vector<schema::NativeTool>& native_tools,
                         const std::optional<schema::ResponseSchema>& response_schema,
                         const schema::ThinkingConfig& thinking, const morv_core::Logger& logger);

morv_core::Json parse_text(const std::string& text);
morv_core::Json parse_attachment(const schema::attachment::Attachment& attachment);
morv_core::Json parse_url_attachment(const schema::attachment::URLAttachment& attachment);
morv_core::Json parse_tool_call(const schema::ToolCall& tool_call);
morv_core::Json parse_tool_result(const schema::ToolResult& tool_result);
morv_core::Json parse_thinking(const schema::Thinking& thinking);

// The request messages one message of the conversation becomes: its tool
// results first (one tool message each), then the message itself unless
// nothing is left of it.
morv_core::Json wire_messages(schema::MessageRole role, const morv_core::Json& parts);

morv_core::Json chat_request(const std::string& model_name, morv_core::Json messages,
                             const morv_core::Json& config);
morv_core::Json image_request(const std::string& model_name, const morv_core::Json& messages,
                              const morv_core::Json& config);

}  // namespace morv_inference::lm_invoker::internal::xai
