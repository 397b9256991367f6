// The request side of the OpenAI Responses translator: messages, tools,
// structured output and reasoning as the service takes them.
//
//   RequestConfig config = build_config(tools, native_tools, schema, thinking);
//   Json body = co_await build_request_body("gpt-5-nano", input, /*stream=*/true, config);
//
// Contents become input parts and items (translator.hpp joins them); function
// tools, native tools and a strict JSON-schema output format become the
// "tools", "text", "reasoning" and "include" entries, every body member in the
// order the service documents. MCP connector credentials stay out of the
// stored configuration: each request resolves them into its own copy of the
// body, so a refreshed token is used the next time and no credential object
// is ever sent.
//
// Throws: `morv_core::ValueError` for a MIME type without one "/" and for a
// data store of another provider; `morv_core::TypeError` for a malformed
// "extra_params" and for a configuration entry that names a leading body
// member; whatever an MCP credential raises while it yields its token.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/tool.hpp"
#include "morv_inference/schema/config.hpp"
#include "morv_inference/schema/message.hpp"
#include "morv_inference/schema/native_tool.hpp"
#include "morv_inference/schema/type_alias.hpp"

namespace morv_inference::schema::attachment {
class Attachment;
class URLAttachment;
}  // namespace morv_inference::schema::attachment

namespace morv_inference::lm_invoker::internal::openai_responses {

// The built-in request configuration and the MCP credentials its "tools"
// entries refer to. An "mcp" item with credentials holds, under
// "authorization", a reference {"$mcp_auth": <index into `mcp_auth`>} that
// only a request's own copy of the body replaces with the token.
struct RequestConfig {
  morv_core::Json body = morv_core::Json::object();
  std::vector<schema::McpConnectorAuth> mcp_auth;
};

morv_core::Json parse_text(const std::string& text,
                           schema::MessageRole role = schema::MessageRole::kUser);
morv_core::Json parse_attachment(const schema::attachment::Attachment& attachment);
morv_core::Json parse_url_attachment(const schema::attachment::URLAttachment& attachment);
morv_core::Json parse_tool_call(const schema::ToolCall& tool_call);
morv_core::Json parse_tool_result(const schema::ToolResult& tool_result);
morv_core::Json parse_thinking(const schema::Thinking& thinking);

morv_core::Json format_tool(const morv_core::Tool& tool);
// MCP credentials that are not a plain JSON string are appended to `mcp_auth`
// and referenced from the item.
morv_core::Json format_native_tool(const schema::NativeTool& tool,
                                   std::vector<schema::McpConnectorAuth>& mcp_auth);
// {"format": {"type": "json_schema", "name", "strict": true, "schema"}}; a
// mapping schema and each of its "$defs" is rewritten in place by the base
// invoker's strict rewrite.
morv_core::Json format_response_schema(schema::ResponseSchema& response_schema);
// The service takes a format name of 1 to 64 characters of [a-zA-Z0-9_-]:
// other characters of the title become "_", a longer title is cut, and no
// title (or none that is text) gives "response_schema".
std::string schema_name(const morv_core::Json& title);

// ValueError unless every data store of a data-store tool belongs to OpenAI.
void validate_data_stores(const std::vector<schema::NativeTool>& native_tools);

// "tools", "text", "reasoning", "include", in that order, each when it applies.
RequestConfig build_config(const std::vector<morv_core::Tool>& tools,
                           const std::vector<schema::NativeTool>& native_tools,
                           std::optional<schema::ResponseSchema> response_schema,
                           const schema::ThinkingConfig& thinking);

// The body of one request: "model", "input", "stream" (when given), then the
// configuration entries, with the MCP credentials resolved into this copy and
// "mcp_connector_auth_kwargs" dropped. A configuration entry named like one
// of the leading members raises `morv_core::TypeError`. The input is moved
// into the body, so a caller that keeps it passes a copy.
boost::asio::awaitable<morv_core::Json> build_request_body(const std::string& model,
                                                           morv_core::Json input,
                                                           std::optional<bool> stream,
                                                           const RequestConfig& config);

// `build_request_body` in its two steps, for a caller that would rather not
// suspend when nothing needs it (most requests hold no credential): the body
// with its credential references still in place, whether any MCP tool holds
// an authorization that is no token string, and their resolution, which
// raises `morv_core::TypeError` for one that references no credential.
morv_core::Json request_body(const std::string& model, morv_core::Json input,
                             std::optional<bool> stream, const RequestConfig& config);

// The text `request_body` and the invoker's formatting give for messages of
// text alone, written without the tree. Nothing for any other content, for
// an MCP tool whose credentials wait to be resolved, for a configuration the
// tree refuses, or for text only the dump writes: the tree path then runs,
// with its own errors.
std::optional<std::string> write_request_text(std::string_view model,
                                              const std::vector<schema::Message>& messages,
                                              const morv_core::Json& config, bool stream);
bool has_unresolved_mcp_auth(const morv_core::Json& body);
boost::asio::awaitable<void> resolve_mcp_auth(morv_core::Json& body, const RequestConfig& config);

}  // namespace morv_inference::lm_invoker::internal::openai_responses
