// The request side of the Bedrock invoker: message formatting and the
// built-in request configuration of a Converse call.
//
//   Json block = parse_text("Hello");                       // {"text": "Hello"}
//   Json config = build_config(tools, response_schema);     // {"toolConfig": ...}
//   sanitize_document_name("my  file (final).pdf");         // "my file -final-pdf"
//
// Bytes travel base64-encoded, as the service's JSON protocol takes blobs.
// Formats are the service's names, taken from the MIME type where the
// service has one for it ("image/jpeg" goes as "jpeg", "video/3gpp" as
// "three_gp"), else from the extension. A tool without a description is sent without one
// (the service refuses an empty or null description).
//
// Throws `morv_core::ValueError`: "The `response_schema` parameter is not
// compatible with `tools`." from `build_config`; an attachment whose MIME
// type is not "major/minor".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/tool.hpp"
#include "morv_inference/schema/enums.hpp"
#include "morv_inference/schema/tool_call.hpp"
#include "morv_inference/schema/tool_result.hpp"
#include "morv_inference/schema/type_alias.hpp"

namespace morv_inference::schema::attachment {
class Attachment;
}  // namespace morv_inference::schema::attachment

namespace morv_inference::lm_invoker::internal::bedrock {

// {"system": [{"text": text}]} for a non-empty system text, else an empty
// mapping.
morv_core::Json system_config(const std::optional<std::string>& system_text);

morv_core::Json parse_text(const std::string& text);
morv_core::Json parse_attachment(const schema::attachment::Attachment& attachment);
morv_core::Json parse_tool_call(const schema::ToolCall& tool_call);
morv_core::Json parse_tool_result(const schema::ToolResult& tool_result);

// {"role", "content": blocks}.
morv_core::Json wire_message(schema::MessageRole role, morv_core::Json blocks);

// Every code point that is not an ASCII letter or digit, whitespace or '-'
// becomes '-', then runs of '-' become one, then runs of whitespace one
// space. Whitespace is what Python's `str.isspace` counts in ASCII and
// Latin-1 plus the Unicode spaces (29 code points). Not trimmed.
std::string sanitize_document_name(std::string_view filename);

// One tool entry: {TOOLSPEC: {"name", "description", "inputSchema": {"json": schema}}}.
morv_core::Json format_tool(const morv_core::Tool& tool);

// The built-in request configuration for these tools and response schema,
// computed without touching the invoker so that a failure leaves it as it
// was.
morv_core::Json build_config(const std::vector<morv_core::Tool>& tools,
                             const std::optional<schema::ResponseSchema>& response_schema);

}  // namespace morv_inference::lm_invoker::internal::bedrock
