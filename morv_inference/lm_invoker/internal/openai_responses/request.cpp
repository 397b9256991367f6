/*
 * Translates tools, schemas, message parts and credentials into the JSON of a Responses API
 * request. `build_config` checks the data stores, formats tools, schema and reasoning into `body`,
 * and sets typed MCP credentials aside in `mcp_auth`, leaving an index in the tool item.
 * `request_body` joins model, input and stream flag with that configuration, and
 * `resolve_mcp_auth` must swap each index for a token before the body is sent;
 * `build_request_body` does both. `write_request_text` writes text-only requests straight to a
 * string and returns nothing when the tree is needed.
 */
#include "morv_inference/lm_invoker/internal/openai_responses/request.hpp"

#include <algorithm>

#include "morv_core/errors.hpp"
#include "morv_core/json_object.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/json_schema_rewrite.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/wire/openai.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "morv_inference/schema/credentials.hpp"
#include "platform/http/request.hpp"

namespace morv_inference::lm_invoker::internal::openai_responses {

using morv_inference::internal::has_type;
using morv_inference::internal::is_truthy;
using morv_inference::internal::key;
using morv_inference::internal::optional_member;
using morv_inference::internal::text_of;

using morv_core::Json;

using schema::MessageRole;
using schema::NativeToolType;
using wire_key = wire::openai::Key;
using InputType = wire::openai::InputType;
namespace native_key = ::morv_inference::schema;

namespace {

// Key of the placeholder object that holds a credential's place until it is resolved:
// `{"$mcp_auth": 0}` refers to the first entry of `mcp_auth`.
constexpr std::string_view kMcpAuthRef = "$mcp_auth";
constexpr std::string_view kDefaultSchemaName = "response_schema";
constexpr std::size_t kMaxSchemaNameLength = 64;
constexpr std::string_view kDocumentTopLevelTypes[] = {"application", "text"};

// Accepts exactly one slash: "image/png" gives "image" and "png", while "image" and "a/b/c" both
// throw.
std::pair<std::string, std::string> split_mime_type(const std::string& mime_type) {
  auto slash = mime_type.find('/');
  if (slash == std::string::npos) {
    throw morv_core::ValueError("not enough values to unpack (expected 2, got 1)");
  }
  if (mime_type.find('/', slash + 1) != std::string::npos) {
    throw morv_core::ValueError("too many values to unpack (expected 2)");
  }
  return {mime_type.substr(0, slash), mime_type.substr(slash + 1)};
}

// The attachment's options for OpenAI; the Azure invoker reads the same entry.
Json openai_options(const schema::attachment::Attachment& attachment) {
  const Json& options = optional_member(attachment.provider_config, "openai");
  // The result is a copy, so callers can add members to it without touching the attachment's own
  // configuration. A missing or non-object entry counts as no options.
  return options.is_object() ? options : Json::object();
}

}  // namespace

// The part type depends on who spoke: assistant text is earlier output sent back, and every other
// role gets the input type.
Json parse_text(const std::string& text, MessageRole role) {
  return morv_core::json_object(
      {{wire_key::TYPE,
        role == MessageRole::kAssistant ? InputType::OUTPUT_TEXT : InputType::INPUT_TEXT},
       {wire_key::TEXT, text}});
}

Json parse_attachment(const schema::attachment::Attachment& attachment) {
  // Uploaded attachments are handled first because they are sent by id alone; their MIME type,
  // data and OpenAI options are not looked at.
  if (const auto* uploaded =
          dynamic_cast<const schema::attachment::UploadedAttachment*>(&attachment)) {
    return Json{{key(wire_key::TYPE), InputType::INPUT_FILE},
                {key(wire_key::FILE_ID), uploaded->id}};
  }
  auto [top_level, subtype] = split_mime_type(attachment.mime_type);
  std::string data_url = attachment.to_data_url();
  // The options go in first, so the members set below overwrite any option of the same name.
  Json part = openai_options(attachment);
  if (top_level == "image") {
    part[key(wire_key::TYPE)] = InputType::INPUT_IMAGE;
    part[key(wire_key::IMAGE_URL)] = std::move(data_url);
  } else {
    part[key(wire_key::TYPE)] = InputType::INPUT_FILE;
    part[key(wire_key::FILE_DATA)] = std::move(data_url);
    part[key(wire_key::FILENAME)] = attachment.filename;
  }
  return part;
}

Json parse_url_attachment(const schema::attachment::URLAttachment& attachment) {
  auto [top_level, subtype] = split_mime_type(attachment.mime_type);
  Json options = openai_options(attachment);
  std::string url = attachment.url.value_or(std::string());
  bool document = std::find(std::begin(kDocumentTopLevelTypes), std::end(kDocumentTopLevelTypes),
                            top_level) != std::end(kDocumentTopLevelTypes);
  Json part;
  if (document) {
    part = std::move(options);
    part[key(wire_key::TYPE)] = InputType::INPUT_FILE;
    part[key(wire_key::FILE_URL)] = std::move(url);
    return part;
  }
  // Three layers are applied and later ones win: the default detail, the caller's options, then
  // type and URL. An option can therefore change the detail, but not what kind of part this is or
  // where it points.
  part = Json{{key(wire_key::DETAIL), InputType::AUTO}};
  part.update(options);
  part[key(wire_key::TYPE)] = InputType::INPUT_IMAGE;
  part[key(wire_key::IMAGE_URL)] = std::move(url);
  return part;
}

// The API takes the arguments as JSON text, so the mapping is dumped to a string and not nested as
// an object.
Json parse_tool_call(const schema::ToolCall& tool_call) {
  return morv_core::json_object({{wire_key::TYPE, InputType::FUNCTION_CALL},
                                 {wire_key::CALL_ID, tool_call.id},
                                 {wire_key::NAME, tool_call.name},
                                 {wire_key::ARGUMENTS, morv_core::json_dumps(tool_call.args)}});
}

Json parse_tool_result(const schema::ToolResult& tool_result) {
  return morv_core::json_object({{wire_key::TYPE, InputType::FUNCTION_CALL_OUTPUT},
                                 {wire_key::CALL_ID, tool_result.id},
                                 {wire_key::OUTPUT, tool_result.output}});
}

Json parse_thinking(const schema::Thinking& thinking) {
  Json summary = Json::array();
  // The summary list is sent even when it stays empty, as for reasoning that has only encrypted
  // content; an empty text adds no summary part.
  if (!thinking.thinking.empty()) {
    summary.push_back(
        {{key(wire_key::TEXT), thinking.thinking}, {key(wire_key::TYPE), InputType::SUMMARY_TEXT}});
  }
  Json item = {{key(wire_key::TYPE), InputType::REASONING},
               {key(wire_key::ID), thinking.id},
               {key(wire_key::SUMMARY), std::move(summary)}};
  // Without it a conversation that is not stored server-side cannot go on
  // after a reasoning turn.
  if (!thinking.data.empty()) {
    item[key(wire_key::ENCRYPTED_CONTENT)] = thinking.data;
  }
  return item;
}

Json format_tool(const morv_core::Tool& tool) {
  return Json{{key(wire_key::TYPE), InputType::FUNCTION},
              {key(wire_key::NAME), tool.name()},
              {key(wire_key::DESCRIPTION), tool.description() ? Json(*tool.description()) : Json()},
              {key(wire_key::PARAMETERS), tool.input_schema()}};
}

namespace {

// The options of a native tool as JSON; typed options (data stores, MCP
// credentials) are read through their own accessors.
Json json_options(const schema::NativeTool& tool) {
  Json options = Json::object();
  for (const auto& [name, value] : tool.kwargs.entries()) {
    if (tool.kwargs.is_json(name)) {
      options[name] = tool.kwargs.json(name);
    }
  }
  return options;
}

Json extra_params(const schema::NativeTool& tool) {
  auto extra = tool.kwargs.get_json(native_key::Key::EXTRA_PARAMS);
  // An absent or null entry means no extras. Any other non-object throws, since the callers merge
  // the result member by member.
  if (!extra || extra->is_null()) {
    return Json::object();
  }
  if (!extra->is_object()) {
    throw morv_core::TypeError("'extra_params' of a native tool must be a mapping");
  }
  return *extra;
}

// Credentials in the tool's "auth": a plain JSON token stays in the item; any
// other credential is kept aside and referenced.
Json mcp_authorization(const schema::NativeTool& tool,
                       std::vector<schema::McpConnectorAuth>& mcp_auth) {
  if (!tool.kwargs.contains(native_key::Key::AUTH)) {
    return Json();
  }
  if (tool.kwargs.is_json(native_key::Key::AUTH)) {
    return tool.kwargs.json(native_key::Key::AUTH);
  }
  const schema::McpConnectorAuth* auth = tool.mcp_auth();
  if (auth == nullptr) {
    return Json();
  }
  // Empty secrets, null credential pointers and empty functions count as no authorization. Without
  // these checks a reference to them would be stored, and `resolve_token` would later dereference
  // a null pointer or call an empty function.
  if (const auto* token = std::get_if<morv_core::SecretString>(auth); token && token->empty()) {
    return Json();
  }
  if (const auto* credentials = std::get_if<std::shared_ptr<schema::OAuthCredentials>>(auth);
      credentials && !*credentials) {
    return Json();
  }
  if (const auto* provider = std::get_if<schema::AccessTokenProvider>(auth);
      provider && !*provider) {
    return Json();
  }
  // With one credential already held, the size after the push is 2 and the reference is 1. The
  // index stays valid only while `mcp_auth` is neither reordered nor shortened, and its unsigned
  // type is what `resolve_mcp_auth` tests for.
  mcp_auth.push_back(*auth);
  return Json{{key(kMcpAuthRef), mcp_auth.size() - 1}};
}

Json format_mcp_tool(const schema::NativeTool& tool,
                     std::vector<schema::McpConnectorAuth>& mcp_auth) {
  Json core = {
      {key(wire_key::TYPE), InputType::MCP},
      {key(wire_key::SERVER_LABEL), tool.kwargs.get_json(native_key::Key::NAME).value_or(Json())}};
  // Option name -> item key, in the order the item lists them.
  const std::pair<std::string_view, std::string_view> key_map[] = {
      {wire_key::CONNECTOR_ID, wire_key::CONNECTOR_ID},
      {wire_key::AUTH, wire_key::AUTHORIZATION},
      {wire_key::URL, wire_key::SERVER_URL},
      {wire_key::ALLOWED_TOOLS, wire_key::ALLOWED_TOOLS},
  };
  for (const auto& [option, item_key] : key_map) {
    // The auth entry may hold a typed credential, so it has its own reader; that call can also
    // append to `mcp_auth`, so it has to run just once per tool.
    Json value = option == wire_key::AUTH ? mcp_authorization(tool, mcp_auth)
                                          : tool.kwargs.get_json(option).value_or(Json());
    if (is_truthy(value)) {
      core[key(item_key)] = std::move(value);
    }
  }
  // The extras are the base and the core members are written over them, so extras can add members
  // but not replace the type, the label or an option that was set. Approval works the other way
  // round: the default applies only when the extras do not name it.
  Json item = extra_params(tool);
  for (auto& [name, value] : core.items()) {
    item[name] = value;
  }
  if (!item.contains(key(wire_key::REQUIRE_APPROVAL))) {
    item[key(wire_key::REQUIRE_APPROVAL)] = InputType::NEVER;
  }
  return item;
}

// Options win over the base here, the reverse of `format_mcp_tool`: for a name in both, the
// option's value is kept.
Json merged(Json base, const Json& options) {
  for (const auto& [name, value] : options.items()) {
    base[name] = value;
  }
  return base;
}

}  // namespace

Json format_native_tool(const schema::NativeTool& tool,
                        std::vector<schema::McpConnectorAuth>& mcp_auth) {
  switch (tool.type) {
    case NativeToolType::kCodeInterpreter: {
      Json item =
          merged(Json{{key(wire_key::TYPE), InputType::CODE_INTERPRETER}}, json_options(tool));
      // Tested after the merge, so a container given in the options is kept and the automatic one
      // only fills a gap.
      if (!item.contains(key(wire_key::CONTAINER))) {
        item[key(wire_key::CONTAINER)] = Json{{key(wire_key::TYPE), InputType::AUTO}};
      }
      return item;
    }
    case NativeToolType::kDataStore: {
      Json ids = Json::array();
      // A tool without stores still gives an item, with an empty list of ids.
      if (const auto* stores = tool.data_stores()) {
        for (const auto& store : *stores) {
          ids.push_back(store.id);
        }
      }
      return merged(Json{{key(wire_key::TYPE), InputType::FILE_SEARCH},
                         {key(wire_key::VECTOR_STORE_IDS), std::move(ids)}},
                    extra_params(tool));
    }
    case NativeToolType::kImageGeneration:
      return merged(Json{{key(wire_key::TYPE), InputType::IMAGE_GENERATION}}, json_options(tool));
    case NativeToolType::kWebSearch:
      return merged(Json{{key(wire_key::TYPE), InputType::WEB_SEARCH}}, json_options(tool));
    case NativeToolType::kMcpConnector:
    case NativeToolType::kMcpServer:
      return format_mcp_tool(tool, mcp_auth);
    default:
      throw morv_core::ValueError("Unsupported native tool type: '" +
                                  std::string(morv_core::to_string(tool.type)) + "'.");
  }
}

std::string schema_name(const Json& title) {
  std::string name = text_of(title);
  // Works byte by byte, so `Café plan` becomes `Caf___plan`: é takes two bytes in UTF-8 and the
  // space adds a third underscore. The name is pure ASCII afterwards, so the cut below cannot
  // split a character.
  for (char& c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) {
      c = '_';
    }
  }
  if (name.size() > kMaxSchemaNameLength) {
    name.resize(kMaxSchemaNameLength);
  }
  return name.empty() ? std::string(kDefaultSchemaName) : name;
}

Json format_response_schema(schema::ResponseSchema& response_schema) {
  // `generated` lives at function level because `schema_json` may point to it until the return. A
  // schema given as JSON is changed in place instead, which is why the parameter is not const;
  // `build_config` passes its own by-value copy.
  Json generated;
  Json* schema_json = nullptr;
  if (auto* record_class =
          std::get_if<std::shared_ptr<const schema::RecordClass>>(&response_schema)) {
    generated = (*record_class)->json_schema();
    schema_json = &generated;
  } else {
    schema_json = &std::get<Json>(response_schema);
  }
  // Strict mode wants every property listed as required, in shared definitions too. These sit
  // beside the root's properties, so each one is passed on by itself before the root.
  if (schema_json->contains(key(wire_key::DEFS))) {
    for (auto& [name, definition] : (*schema_json)[key(wire_key::DEFS)].items()) {
      internal::require_all_properties(definition);
    }
  }
  internal::require_all_properties(*schema_json);
  return Json{{key(wire_key::FORMAT),
               {{key(wire_key::TYPE), InputType::JSON_SCHEMA},
                {key(wire_key::NAME), schema_name(optional_member(*schema_json, wire_key::TITLE))},
                {key(wire_key::STRICT), true},
                {key(wire_key::SCHEMA), *schema_json}}}};
}

void validate_data_stores(const std::vector<schema::NativeTool>& native_tools) {
  for (const auto& tool : native_tools) {
    if (tool.type != NativeToolType::kDataStore || tool.data_stores() == nullptr) {
      continue;
    }
    for (const auto& store : *tool.data_stores()) {
      if (store.provider != "openai") {
        throw morv_core::ValueError(
            "`OpenAILMInvoker` only supports data stores with provider type `openai`.");
      }
    }
  }
}

RequestConfig build_config(const std::vector<morv_core::Tool>& tools,
                           const std::vector<schema::NativeTool>& native_tools,
                           std::optional<schema::ResponseSchema> response_schema,
                           const schema::ThinkingConfig& thinking) {
  // Runs before anything is formatted, so a store of another provider fails the whole build and no
  // partial configuration comes out.
  validate_data_stores(native_tools);
  RequestConfig config;
  Json formatted = Json::array();
  for (const auto& tool : tools) {
    formatted.push_back(format_tool(tool));
  }
  bool code_interpreter = false;
  for (const auto& tool : native_tools) {
    // All tools append to the same `config.mcp_auth`, so the indexes are unique across tools and
    // belong to this configuration; `body` and `mcp_auth` have to travel together.
    formatted.push_back(format_native_tool(tool, config.mcp_auth));
    code_interpreter = code_interpreter || tool.type == NativeToolType::kCodeInterpreter;
  }
  if (!formatted.empty()) {
    config.body[key(wire_key::TOOLS)] = std::move(formatted);
  }
  // An empty JSON mapping counts as no schema and sends no text format; a record class is always
  // used.
  bool empty_mapping = response_schema && std::holds_alternative<Json>(*response_schema) &&
                       std::get<Json>(*response_schema).empty();
  if (response_schema && !empty_mapping) {
    config.body[key(wire_key::TEXT)] = format_response_schema(*response_schema);
  }
  if (thinking.enabled) {
    // Later writes win: an entry in `kwargs` may replace the detailed summary, and an `effort` set
    // on the configuration replaces one given in `kwargs`.
    Json reasoning = {{key(wire_key::SUMMARY), InputType::DETAILED}};
    if (thinking.kwargs.is_object()) {
      for (const auto& [name, value] : thinking.kwargs.items()) {
        reasoning[name] = value;
      }
    }
    if (thinking.effort) {
      reasoning[key(wire_key::EFFORT)] = *thinking.effort;
    }
    config.body[key(wire_key::REASONING)] = std::move(reasoning);
  }
  // The API leaves the outputs of code runs out of its reply unless asked, and
  // `read_code_exec_results` throws when an item has no such list.
  if (code_interpreter) {
    config.body[key(wire_key::INCLUDE)] = Json::array({InputType::CODE_INTERPRETER_CALL_OUTPUTS});
  }
  return config;
}

namespace {

// The alternatives are tried in turn and whatever remains is taken as the provider function, so a
// new alternative needs a branch of its own or `std::get` throws. A plain secret is returned
// without suspending; the other two wait for their token.
boost::asio::awaitable<std::string> resolve_token(const schema::McpConnectorAuth& auth) {
  if (const auto* token = std::get_if<morv_core::SecretString>(&auth)) {
    co_return token->reveal();
  }
  if (const auto* credentials = std::get_if<std::shared_ptr<schema::OAuthCredentials>>(&auth)) {
    morv_core::SecretString token = co_await (*credentials)->get_access_token();
    co_return token.reveal();
  }
  const auto& provider = std::get<schema::AccessTokenProvider>(auth);
  morv_core::SecretString token = co_await provider();
  co_return token.reveal();
}

// An MCP tool whose authorization is no token string: a credential
// reference to resolve, or a value to refuse.
bool is_unresolved_mcp_tool(const Json& item) {
  if (text_of(optional_member(item, wire_key::TYPE)) != InputType::MCP) {
    return false;
  }
  const Json& authorization = optional_member(item, wire_key::AUTHORIZATION);
  // `{"$mcp_auth": 0}` makes this true, while a token string is already final and a missing
  // authorization needs nothing.
  return is_truthy(authorization) && !authorization.is_string();
}

}  // namespace

bool has_unresolved_mcp_auth(const Json& body) {
  const Json& tools = optional_member(body, wire_key::TOOLS);
  return tools.is_array() && std::any_of(tools.begin(), tools.end(), is_unresolved_mcp_tool);
}

// Keeps references to `body` and `config` across suspensions, so both must stay alive until it
// finishes. The tokens end up in the body as plain strings, and a second run then finds nothing
// left to resolve.
boost::asio::awaitable<void> resolve_mcp_auth(Json& body, const RequestConfig& config) {
  auto tools = body.find(key(wire_key::TOOLS));
  if (tools == body.end() || !tools->is_array()) {
    co_return;
  }
  for (auto& item : *tools) {
    if (!is_unresolved_mcp_tool(item)) {
      continue;
    }
    const Json& authorization = optional_member(item, wire_key::AUTHORIZATION);
    const Json& reference = optional_member(authorization, kMcpAuthRef);
    // With two credentials kept, the references 0 and 1 pass and 2 throws, as does an
    // authorization object without the reference key.
    if (!reference.is_number_unsigned() || reference.get<std::size_t>() >= config.mcp_auth.size()) {
      throw morv_core::TypeError(
          "An MCP authorization must be a token string, OAuth credentials or a token function.");
    }
    // `reference` points into the value being replaced. The right side of the assignment is
    // evaluated first, so the index is read before the item changes.
    item[key(wire_key::AUTHORIZATION)] =
        co_await resolve_token(config.mcp_auth[reference.get<std::size_t>()]);
  }
}

boost::asio::awaitable<Json> build_request_body(const std::string& model, Json input,
                                                std::optional<bool> stream,
                                                const RequestConfig& config) {
  Json body = request_body(model, std::move(input), stream, config);
  if (has_unresolved_mcp_auth(body)) {
    co_await resolve_mcp_auth(body, config);
  }
  co_return body;
}

Json request_body(const std::string& model, Json input, std::optional<bool> stream,
                  const RequestConfig& config) {
  // Members cannot move (their names are const): an object that grows past
  // its room copies every member it holds, the whole input with them, so the
  // room is made before the first member.
  Json body(Json::value_t::object);
  auto& members = body.get_ref<Json::object_t&>();
  // Three covers model, input and the optional stream flag; with four configuration entries, room
  // for seven members is made.
  members.reserve(3 + config.body.size());
  members.emplace_back(key(wire_key::MODEL), model);
  members.emplace_back(key(wire_key::INPUT), std::move(input));
  if (stream) {
    members.emplace_back(key(wire_key::STREAM), *stream);
  }
  for (const auto& [name, value] : config.body.items()) {
    if (name == wire_key::MCP_CONNECTOR_AUTH_KWARGS) {
      continue;
    }
    // Only names already in the body clash: a configuration entry "stream" is refused when
    // `stream` is set and accepted when it is `nullopt`.
    if (body.contains(name)) {
      throw morv_core::TypeError("create() got multiple values for keyword argument '" + name +
                                 "'");
    }
    body[name] = value;
  }
  return body;
}

namespace {

// One message's text parts as its single input item; false for a part that
// is not text, or text only the dump writes.
bool append_text_message(std::string& out, const schema::Message& message) {
  using platform::http::append_json_string;
  const std::string_view part_type =
      message.role == MessageRole::kAssistant ? InputType::OUTPUT_TEXT : InputType::INPUT_TEXT;
  out += "{\"role\":";
  // When this or a later step returns false, `out` keeps a half-written message, so the caller has
  // to drop the whole text, as `write_request_text` does.
  if (!append_json_string(out, morv_core::to_string(message.role))) {
    return false;
  }
  out += ",\"content\":[";
  bool first = true;
  for (const auto& content : message.contents) {
    const auto* text = std::get_if<std::string>(&content);
    if (text == nullptr) {
      return false;
    }
    out += first ? "{\"type\":" : ",{\"type\":";
    first = false;
    append_json_string(out, part_type);
    out += ",\"text\":";
    if (!append_json_string(out, *text)) {
      return false;
    }
    out += '}';
  }
  out += "]}";
  return true;
}

// These names are written before the configuration starts, so a repeat would put the same member
// into the text twice. It is left to the tree, where `request_body` raises the error.
bool is_leading_member(std::string_view name) {
  return name == wire_key::MODEL || name == wire_key::INPUT || name == wire_key::STREAM;
}

}  // namespace

std::optional<std::string> write_request_text(std::string_view model,
                                              const std::vector<schema::Message>& messages,
                                              const Json& config, bool stream) {
  using platform::http::append_json_member;
  using platform::http::append_json_string;
  // Credentials are resolved inside a tree and resolving may suspend, which this ordinary function
  // cannot do.
  if (!config.is_object() || has_unresolved_mcp_auth(config)) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(256);
  // Members follow the order in which `request_body` adds them. For model "m" with no messages and
  // an empty configuration the text is `{"model":"m","input":[],"stream":false}`.
  out += "{\"model\":";
  if (!append_json_string(out, model)) {
    return std::nullopt;
  }
  out += ",\"input\":[";
  bool first_item = true;
  for (const auto& message : messages) {
    // A message without parts gives no item, as in the tree.
    if (message.contents.empty()) {
      continue;
    }
    // A flag and not the position in the list decides on the comma, because messages without parts
    // are skipped: of an empty message, A and B, only B gets one.
    if (!first_item) {
      out += ',';
    }
    first_item = false;
    if (!append_text_message(out, message)) {
      return std::nullopt;
    }
  }
  out += stream ? "],\"stream\":true" : "],\"stream\":false";
  for (const auto& [name, value] : config.items()) {
    if (name == wire_key::MCP_CONNECTOR_AUTH_KWARGS) {
      continue;
    }
    if (is_leading_member(name)) {
      return std::nullopt;
    }
    // The stream flag has been written by now, so a comma is right before each entry, the first
    // one included.
    out += ',';
    if (!append_json_member(out, name, value)) {
      return std::nullopt;
    }
  }
  out += '}';
  return out;
}

}  // namespace morv_inference::lm_invoker::internal::openai_responses
