// The request side of the Anthropic invoker: message formatting and the
// built-in request configuration.
//
//   Json part = parse_text("Hello");                  // {"type": "text", "text": "Hello"}
//   Json message = wire_message(MessageRole::kUser, parts);
//   BuiltConfig built = build_config(tools, native_tools, schema, thinking);
//   if (built.thinking_pending) {
//     // ask the model's capabilities, then
//     thinking.kwargs = complete_thinking_kwargs(thinking.kwargs, adaptive);
//   }
//
// Parts the Messages API would refuse are left out rather than sent: an
// empty text, and a thinking record it could not verify (another provider's
// reasoning, or one without its signature or redacted data). A plain-text
// document goes as a text source, the only form the API takes it in.
//
// Throws `morv_core::ValueError` with fixed messages: a MIME type that is
// not "major/minor"; a response schema with tools or thinking; an invalid
// skill type or skill id; a thinking budget below `DEFAULT_THINKING_BUDGET`.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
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

namespace morv_inference::lm_invoker::internal::anthropic {

inline constexpr int DEFAULT_MAX_TOKENS = 2048;
inline constexpr int DEFAULT_THINKING_BUDGET = 1024;
const std::set<std::string>& VALID_SKILL_TYPES();

// ---- messages ----

// {"system": text} for a non-empty system text, else an empty mapping.
morv_core::Json system_config(const std::optional<std::string>& system_text);

morv_core::Json parse_text(const std::string& text);
morv_core::Json parse_attachment(const schema::attachment::Attachment& attachment);
morv_core::Json parse_url_attachment(const schema::attachment::URLAttachment& attachment);
morv_core::Json parse_tool_call(const schema::ToolCall& tool_call);
morv_core::Json parse_tool_result(const schema::ToolResult& tool_result);
// Null for a record the service cannot take back (see the header comment).
morv_core::Json parse_thinking(const schema::Thinking& thinking);

// {"role", "content": parts} without the null and empty-text parts; null
// when no part is left, since the service refuses a message without content.
morv_core::Json wire_message(schema::MessageRole role, morv_core::Json parts);

// ---- configuration ----

morv_core::Json format_tool(const morv_core::Tool& tool);
morv_core::Json format_native_tool(const schema::NativeTool& tool);

struct BuiltConfig {
  morv_core::Json config = morv_core::Json::object();
  // The native tools with the code interpreter that skills need.
  std::vector<schema::NativeTool> native_tools;
  // The thinking arguments as sent (completed when their type is known).
  morv_core::Json thinking_kwargs = morv_core::Json::object();
  // Thinking is on and its type waits for the model's capabilities; the
  // configuration's "thinking" holds the arguments as given until then.
  bool thinking_pending = false;
};

// The built-in request configuration, computed without touching the invoker
// so that a failure leaves it as it was.
BuiltConfig build_config(const std::vector<morv_core::Tool>& tools,
                         const std::vector<schema::NativeTool>& native_tools,
                         const std::optional<schema::ResponseSchema>& response_schema,
                         const schema::ThinkingConfig& thinking);

// Fills in the thinking type (when absent) from `adaptive`, then the type's
// default ("budget_tokens" or "display"); checks the budget.
morv_core::Json complete_thinking_kwargs(morv_core::Json kwargs, bool adaptive);

// The "capabilities" . "thinking" . "types" . "adaptive" . "supported" flag
// of a model record; ValueError naming the missing step.
bool adaptive_thinking_supported(const morv_core::Json& model);

}  // namespace morv_inference::lm_invoker::internal::anthropic
