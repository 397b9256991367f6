// The request side of the Google invoker: message formatting and the
// built-in request configuration.
//
//   Json part = parse_text("Hello");                     // {"text": "Hello"}
//   Json content = wire_content(MessageRole::kUser, parts);
//   BuiltConfig built = build_config(inputs, logger);    // "tools", "thinking_config", ...
//
// Parts are written in the REST API's own names ("inline_data",
// "function_call", "thought_signature" as base64, ...). A part whose text is
// empty, and a content left without parts, are not sent: the service refuses
// both. A tool call's signature travels on its function-call part; its id is
// sent nowhere, and a tool result answers by the function's name.
//
// Throws `morv_core::ValueError` with the configuration's fixed messages (a
// response schema with tools, a data store of another provider, image
// generation on a model that cannot make images) and `morv_core::TypeError`
// for data-store options that repeat the store names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/tool.hpp"
#include "morv_inference/lm_invoker/internal/response_schema.hpp"
#include "morv_inference/schema/attachment_store.hpp"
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

namespace morv_inference::lm_invoker::internal::google {

// A source URL of YouTube's main site or short-link host, with an optional
// scheme and "www."/"m." prefix and nothing after the host but a path.
bool is_youtube_url(std::string_view url);

// ---- messages ----
// {"system_instruction": text} for a non-empty system text, else empty.
morv_core::Json system_config(const std::optional<std::string>& system_text);
morv_core::Json parse_text(const std::string& text);
morv_core::Json parse_thinking(const schema::Thinking& thinking);
morv_core::Json parse_tool_call(const schema::ToolCall& tool_call);
morv_core::Json parse_tool_result(const schema::ToolResult& tool_result);
morv_core::Json parse_url_attachment(const schema::attachment::URLAttachment& attachment);
// Logs on `logger` (debug) when a YouTube attachment had another type.
morv_core::Json parse_attachment(const schema::attachment::Attachment& attachment,
                                 const morv_core::Logger& logger);
// {"role": "user" or "model", "parts"} without empty-text parts; null when
// no part is left.
morv_core::Json wire_content(schema::MessageRole role, morv_core::Json parts);

// ---- configuration ----
morv_core::Json format_tool(const morv_core::Tool& tool);
// The fields a native tool adds to the request's one Tool (maybe none).
morv_core::Json format_native_tool(const schema::NativeTool& tool);
morv_core::Json format_response_schema(const schema::ResponseSchema& response_schema);

struct ConfigInputs {
  std::string model_name;
  // The model name holds "-image": the deprecated way to ask for images.
  bool image_generation_model = false;
  const std::vector<schema::AttachmentStore>* data_stores = nullptr;
  const std::vector<morv_core::Tool>* tools = nullptr;
  const std::vector<schema::NativeTool>* native_tools = nullptr;
  const std::optional<schema::ResponseSchema>* response_schema = nullptr;
  const schema::ThinkingConfig* thinking = nullptr;
};

struct BuiltConfig {
  morv_core::Json config = morv_core::Json::object();
  // The native tools with those the deprecated arguments stand for.
  std::vector<schema::NativeTool> native_tools;
  bool image_generation = false;
};

// The built-in request configuration, computed without touching the invoker
// so that a failure leaves it as it was; the deprecation warnings go to
// `logger`.
BuiltConfig build_config(const ConfigInputs& inputs, const morv_core::Logger& logger);

// The invoker reads the shared check under its translator's name.
using internal::schema_is_set;

}  // namespace morv_inference::lm_invoker::internal::google
