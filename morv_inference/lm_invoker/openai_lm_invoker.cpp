#include "morv_inference/lm_invoker/openai_lm_invoker.hpp"

#include <type_traits>

#include "morv_core/chunk.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/lm_invoker/wire/openai.hpp"
#include "morv_inference/schema/activity.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "morv_inference/schema/code_exec_result.hpp"
#include "morv_inference/schema/credentials.hpp"
#include "morv_inference/schema/events.hpp"
#include "morv_inference/schema/mcp.hpp"
#include "morv_inference/schema/token_usage.hpp"
#include "morv_inference/utils/build_invoker.hpp"
#include "morv_inference/utils/openai.hpp"
#include "platform/openai/client.hpp"
#include "platform/openai/errors.hpp"
#include "platform/openai/events.hpp"
#include "platform/openai/responses.hpp"

namespace morv_inference::lm_invoker::openai_responses {

using morv_core::Json;
namespace vocab = ::morv_inference::lm_invoker::wire::openai;
using schema::LMOutput;
using schema::Message;
using schema::MessageRole;
using schema::NativeToolType;
using wire_key = vocab::Key;
using InputType = vocab::InputType;
using OutputType = vocab::OutputType;
namespace native_key = ::morv_inference::schema;

namespace {

constexpr std::string_view kMcpAuthRef = "$mcp_auth";
constexpr std::string_view kDocumentTopLevelTypes[] = {"application", "text"};

std::string key(std::string_view name) {
  return std::string(name);
}

// A mapping's entry, or null; never throws.
const Json& entry(const Json& object, std::string_view name) {
  static const Json kNull;
  if (!object.is_object()) {
    return kNull;
  }
  auto it = object.find(key(name));
  return it == object.end() ? kNull : *it;
}

std::string text_of(const Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

// Python's truthiness of a JSON value.
bool is_set(const Json& value) {
  if (value.is_null())
    return false;
  if (value.is_boolean())
    return value.get<bool>();
  if (value.is_number_integer())
    return value.get<std::int64_t>() != 0;
  if (value.is_number_float())
    return value.get<double>() != 0.0;
  if (value.is_string())
    return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object())
    return !value.empty();
  return true;
}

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
  const Json& options = entry(attachment.provider_config, "openai");
  return options.is_object() ? options : Json::object();
}

std::string python_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::array:
      return "<class 'list'>";
    case Json::value_t::string:
      return "<class 'str'>";
    case Json::value_t::boolean:
      return "<class 'bool'>";
    case Json::value_t::number_float:
      return "<class 'float'>";
    case Json::value_t::null:
      return "<class 'NoneType'>";
    case Json::value_t::object:
      return "<class 'dict'>";
    default:
      return "<class 'int'>";
  }
}

// Valid JSON parses unchanged; text around one JSON object (a code fence, a
// lead-in sentence) is dropped; anything else stays text, which the caller
// then rejects as not being an object.
Json repair_json(const std::string& text) {
  auto parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_discarded()) {
    return parsed;
  }
  auto open = text.find('{');
  auto close = text.rfind('}');
  if (open != std::string::npos && close != std::string::npos && close > open) {
    auto inner = Json::parse(text.substr(open, close - open + 1), nullptr, false);
    if (!inner.is_discarded()) {
      return inner;
    }
  }
  return Json(text);
}

schema::LMOutputData extract_structured_output(const Json& value,
                                               const schema::ResponseSchema& response_schema) {
  if (!value.is_object()) {
    throw morv_core::TypeError("Expected structured_output to be a dictionary, got " +
                               python_type_name(value) + ".");
  }
  if (const auto* record_class =
          std::get_if<std::shared_ptr<const schema::RecordClass>>(&response_schema)) {
    return (*record_class)->validate(value);
  }
  return value;
}

Json parse_arguments(const Json& arguments) {
  if (!is_set(arguments)) {
    return Json::object();
  }
  return Json::parse(arguments.get<std::string>());
}

}  // namespace

// ---- request side ----

std::pair<std::vector<Message>, Json> handle_system_message(std::vector<Message> messages) {
  std::optional<std::string> system_text;
  if (!messages.empty() && messages.front().role == MessageRole::kSystem &&
      !messages.front().contents.empty()) {
    if (const auto* text = std::get_if<std::string>(&messages.front().contents.front())) {
      system_text = *text;
    }
  }
  Json config = Json::object();
  if (!system_text) {
    return {std::move(messages), config};
  }
  if (messages.size() == 1) {
    return {{Message::user(*system_text)}, config};
  }
  messages.erase(messages.begin());
  if (!system_text->empty()) {
    config[key(wire_key::INSTRUCTIONS)] = *system_text;
  }
  return {std::move(messages), config};
}

Json parse_text(const std::string& text, MessageRole role) {
  return Json{{key(wire_key::TYPE),
               role == MessageRole::kAssistant ? InputType::OUTPUT_TEXT : InputType::INPUT_TEXT},
              {key(wire_key::TEXT), text}};
}

Json parse_attachment(const schema::attachment::Attachment& attachment) {
  if (const auto* uploaded =
          dynamic_cast<const schema::attachment::UploadedAttachment*>(&attachment)) {
    return Json{{key(wire_key::TYPE), InputType::INPUT_FILE},
                {key(wire_key::FILE_ID), uploaded->id}};
  }
  auto [top_level, subtype] = split_mime_type(attachment.mime_type);
  std::string data_url = attachment.to_data_url();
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
  part = Json{{key(wire_key::DETAIL), InputType::AUTO}};
  part.update(options);
  part[key(wire_key::TYPE)] = InputType::INPUT_IMAGE;
  part[key(wire_key::IMAGE_URL)] = std::move(url);
  return part;
}

Json parse_tool_call(const schema::ToolCall& tool_call) {
  return Json{{key(wire_key::TYPE), InputType::FUNCTION_CALL},
              {key(wire_key::CALL_ID), tool_call.id},
              {key(wire_key::NAME), tool_call.name},
              {key(wire_key::ARGUMENTS), morv_core::json_dumps(tool_call.args)}};
}

Json parse_tool_result(const schema::ToolResult& tool_result) {
  return Json{{key(wire_key::TYPE), InputType::FUNCTION_CALL_OUTPUT},
              {key(wire_key::CALL_ID), tool_result.id},
              {key(wire_key::OUTPUT), tool_result.output}};
}

Json parse_thinking(const schema::Thinking& thinking) {
  Json summary_part = {{key(wire_key::TEXT), thinking.thinking},
                       {key(wire_key::TYPE), InputType::SUMMARY_TEXT}};
  return Json{{key(wire_key::TYPE), InputType::REASONING},
              {key(wire_key::ID), thinking.id},
              {key(wire_key::SUMMARY), Json::array({summary_part})}};
}

Json parse_content(const schema::MessageContent& content, MessageRole role) {
  return std::visit(
      [role](const auto& value) -> Json {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return parse_text(value, role);
        } else if constexpr (std::is_same_v<T, schema::AttachmentPtr>) {
          if (const auto* url =
                  dynamic_cast<const schema::attachment::URLAttachment*>(value.get())) {
            return parse_url_attachment(*url);
          }
          return parse_attachment(*value);
        } else if constexpr (std::is_same_v<T, schema::ToolCall>) {
          return parse_tool_call(value);
        } else if constexpr (std::is_same_v<T, schema::ToolResult>) {
          return parse_tool_result(value);
        } else {
          return parse_thinking(value);
        }
      },
      content);
}

namespace {

bool is_item_content(const schema::MessageContent& content) {
  return std::holds_alternative<schema::ToolCall>(content) ||
         std::holds_alternative<schema::ToolResult>(content) ||
         std::holds_alternative<schema::Thinking>(content);
}

}  // namespace

Json format_messages(const std::vector<Message>& messages) {
  Json items = Json::array();
  for (const auto& message : messages) {
    Json parsed = Json::array();
    bool only_items = true;
    for (const auto& content : message.contents) {
      parsed.push_back(parse_content(content, message.role));
      only_items = only_items && is_item_content(content);
    }
    if (only_items) {
      for (auto& item : parsed) {
        items.push_back(std::move(item));
      }
      continue;
    }
    items.push_back(Json{{key(wire_key::ROLE), morv_core::to_string(message.role)},
                         {key(wire_key::CONTENT), std::move(parsed)}});
  }
  return items;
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
    Json value = option == wire_key::AUTH ? mcp_authorization(tool, mcp_auth)
                                          : tool.kwargs.get_json(option).value_or(Json());
    if (is_set(value)) {
      core[key(item_key)] = std::move(value);
    }
  }
  Json item = extra_params(tool);
  for (auto& [name, value] : core.items()) {
    item[name] = value;
  }
  if (!item.contains(key(wire_key::REQUIRE_APPROVAL))) {
    item[key(wire_key::REQUIRE_APPROVAL)] = InputType::NEVER;
  }
  return item;
}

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
      if (!item.contains(key(wire_key::CONTAINER))) {
        item[key(wire_key::CONTAINER)] = Json{{key(wire_key::TYPE), InputType::AUTO}};
      }
      return item;
    }
    case NativeToolType::kDataStore: {
      Json ids = Json::array();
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

Json& handle_json_schema_optional_field(Json& schema_json) {
  if (!schema_json.is_object() || !schema_json.contains("properties")) {
    return schema_json;
  }
  Json required = Json::array();
  for (auto& [name, property] : schema_json["properties"].items()) {
    required.push_back(name);
    if (property.contains("anyOf")) {
      Json kept = Json::array();
      for (const auto& member : property["anyOf"]) {
        const Json& type = entry(member, "type");
        if (!(type.is_string() && type.get<std::string>() == "null")) {
          kept.push_back(member);
        }
      }
      if (kept.size() == 1) {
        property.erase("anyOf");
        for (const auto& [member_key, value] : kept[0].items()) {
          property[member_key] = value;
        }
      } else {
        property["anyOf"] = std::move(kept);
      }
    }
    property.erase("default");
  }
  schema_json["required"] = std::move(required);
  schema_json["additionalProperties"] = false;
  return schema_json;
}

Json format_response_schema(schema::ResponseSchema& response_schema) {
  Json generated;
  Json* schema_json = nullptr;
  if (auto* record_class =
          std::get_if<std::shared_ptr<const schema::RecordClass>>(&response_schema)) {
    generated = (*record_class)->json_schema();
    schema_json = &generated;
  } else {
    schema_json = &std::get<Json>(response_schema);
  }
  if (schema_json->contains(key(wire_key::DEFS))) {
    for (auto& [name, definition] : (*schema_json)[key(wire_key::DEFS)].items()) {
      handle_json_schema_optional_field(definition);
    }
  }
  handle_json_schema_optional_field(*schema_json);
  return Json{{key(wire_key::FORMAT),
               {{key(wire_key::TYPE), InputType::JSON_SCHEMA},
                {key(wire_key::NAME), entry(*schema_json, wire_key::TITLE)},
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
  validate_data_stores(native_tools);
  RequestConfig config;
  Json formatted = Json::array();
  for (const auto& tool : tools) {
    formatted.push_back(format_tool(tool));
  }
  bool code_interpreter = false;
  for (const auto& tool : native_tools) {
    formatted.push_back(format_native_tool(tool, config.mcp_auth));
    code_interpreter = code_interpreter || tool.type == NativeToolType::kCodeInterpreter;
  }
  if (!formatted.empty()) {
    config.body[key(wire_key::TOOLS)] = std::move(formatted);
  }
  bool empty_mapping = response_schema && std::holds_alternative<Json>(*response_schema) &&
                       std::get<Json>(*response_schema).empty();
  if (response_schema && !empty_mapping) {
    config.body[key(wire_key::TEXT)] = format_response_schema(*response_schema);
  }
  if (thinking.enabled) {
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
  if (code_interpreter) {
    config.body[key(wire_key::INCLUDE)] = Json::array({InputType::CODE_INTERPRETER_CALL_OUTPUTS});
  }
  return config;
}

namespace {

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

// Replaces credential references in this request's own copy of "tools".
boost::asio::awaitable<void> resolve_mcp_auth(Json& body, const RequestConfig& config) {
  auto tools = body.find(key(wire_key::TOOLS));
  if (tools == body.end() || !tools->is_array()) {
    co_return;
  }
  for (auto& item : *tools) {
    if (text_of(entry(item, wire_key::TYPE)) != InputType::MCP) {
      continue;
    }
    const Json& authorization = entry(item, wire_key::AUTHORIZATION);
    if (!is_set(authorization) || authorization.is_string()) {
      continue;
    }
    const Json& reference = entry(authorization, kMcpAuthRef);
    if (!reference.is_number_unsigned() || reference.get<std::size_t>() >= config.mcp_auth.size()) {
      throw morv_core::TypeError(
          "An MCP authorization must be a token string, OAuth credentials or a token function.");
    }
    item[key(wire_key::AUTHORIZATION)] =
        co_await resolve_token(config.mcp_auth[reference.get<std::size_t>()]);
  }
}

}  // namespace

boost::asio::awaitable<Json> build_request_body(const std::string& model, const Json& input,
                                                std::optional<bool> stream,
                                                const RequestConfig& config) {
  Json body = {{key(wire_key::MODEL), model}, {key(wire_key::INPUT), input}};
  if (stream) {
    body["stream"] = *stream;
  }
  for (const auto& [name, value] : config.body.items()) {
    if (name == wire_key::MCP_CONNECTOR_AUTH_KWARGS) {
      continue;
    }
    if (body.contains(name)) {
      throw morv_core::TypeError("create() got multiple values for keyword argument '" + name +
                                 "'");
    }
    body[name] = value;
  }
  co_await resolve_mcp_auth(body, config);
  co_return body;
}

// ---- response side ----

const Json& get_value(const Json& object, std::string_view name) {
  return entry(object, name);
}

::morv_inference::utils::OpenAIEmbeddedError build_embedded_error(const Json& error) {
  const Json& message = get_value(error, wire_key::MESSAGE);
  std::optional<std::string> text;
  if (message.is_string()) {
    text = message.get<std::string>();
  }
  return ::morv_inference::utils::build_openai_embedded_error(
      text, get_value(error, wire_key::CODE), get_value(error, wire_key::STATUS_CODE));
}

void raise_for_embedded_error(const Json& response) {
  if (text_of(get_value(response, wire_key::STATUS)) == vocab::ResponseStatus::FAILED) {
    throw build_embedded_error(get_value(response, wire_key::ERROR));
  }
}

namespace {

bool has_type(const Json& item, std::string_view type) {
  const Json& value = get_value(item, wire_key::TYPE);
  return value.is_string() && value.get_ref<const std::string&>() == type;
}

const Json& required_list(const Json& object, std::string_view name) {
  const Json& value = get_value(object, name);
  if (!value.is_array()) {
    throw morv_core::TypeError("'" + std::string(name) + "' of a response item is not a list");
  }
  return value;
}

std::optional<std::int64_t> count(const Json& object, std::string_view name) {
  const Json& value = get_value(object, name);
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return std::nullopt;
}

}  // namespace

void process_texts(const Json& item, LMOutput& output, const ParseOptions& options) {
  if (!has_type(item, OutputType::MESSAGE)) {
    return;
  }
  for (const auto& part : required_list(item, wire_key::CONTENT)) {
    if (has_type(part, OutputType::REFUSAL)) {
      output.add_text(text_of(get_value(part, wire_key::REFUSAL)));
      continue;
    }
    std::string text = text_of(get_value(part, wire_key::TEXT));
    if (text.empty()) {
      continue;
    }
    if (options.response_schema) {
      auto structured = extract_structured_output(repair_json(text), *options.response_schema);
      if (auto* record = std::get_if<std::shared_ptr<schema::Record>>(&structured)) {
        output.add_structured(*record);
      } else {
        output.add_structured(std::get<Json>(structured));
      }
      continue;
    }
    output.add_text(std::move(text));
  }
}

void process_attachments(const Json& item, LMOutput& output) {
  if (!has_type(item, OutputType::IMAGE_GENERATION_CALL)) {
    return;
  }
  const Json& result = get_value(item, "result");
  if (!result.is_string()) {
    throw morv_core::ValueError("An image generation call carries no base64 result.");
  }
  output.add_attachment(schema::attachment::Attachment::from_base64(result.get<std::string>()));
}

void process_tool_calls(const Json& item, LMOutput& output, const ParseOptions& options) {
  if (!options.has_function_tools || !has_type(item, OutputType::FUNCTION_CALL)) {
    return;
  }
  Json args = Json::parse(text_of(get_value(item, wire_key::ARGUMENTS)));
  output.add_tool_call(schema::ToolCall::create(text_of(get_value(item, wire_key::CALL_ID)),
                                                text_of(get_value(item, wire_key::NAME)),
                                                std::move(args)));
}

void process_thinkings(const Json& item, LMOutput& output, const ParseOptions& options) {
  const Json& summary = get_value(item, wire_key::SUMMARY);
  if (!options.thinking_enabled || !has_type(item, OutputType::REASONING) || !is_set(summary)) {
    return;
  }
  std::vector<schema::Thinking> thinkings;
  for (const auto& part : summary) {
    std::string text = text_of(get_value(part, wire_key::TEXT));
    if (!text.empty()) {
      schema::Thinking thinking;
      thinking.id = text_of(get_value(item, wire_key::ID));
      thinking.thinking = std::move(text);
      thinkings.push_back(std::move(thinking));
    }
  }
  output.add_thinking(std::move(thinkings));
}

void process_mcp_calls(const Json& item, LMOutput& output) {
  if (!has_type(item, OutputType::MCP_CALL)) {
    return;
  }
  const Json& result = get_value(item, wire_key::OUTPUT);
  output.add_mcp_call(schema::MCPCall::create(
      text_of(get_value(item, wire_key::ID)), text_of(get_value(item, wire_key::SERVER_LABEL)),
      text_of(get_value(item, wire_key::NAME)),
      parse_arguments(get_value(item, wire_key::ARGUMENTS)),
      result.is_string() ? std::optional(result.get<std::string>()) : std::nullopt));
}

void process_code_exec_results(const Json& item, LMOutput& output) {
  if (!has_type(item, OutputType::CODE_INTERPRETER_CALL)) {
    return;
  }
  std::vector<schema::CodeExecOutput> results;
  for (const auto& element : required_list(item, wire_key::OUTPUTS)) {
    if (has_type(element, OutputType::IMAGE)) {
      results.emplace_back(schema::attachment::Attachment::from_data_url(
          text_of(get_value(element, wire_key::URL))));
    } else {
      results.emplace_back(text_of(get_value(element, "logs")));
    }
  }
  output.add_code_exec_result(
      schema::CodeExecResult::create(text_of(get_value(item, wire_key::ID)),
                                     text_of(get_value(item, wire_key::CODE)), std::move(results)));
}

void process_citations(const Json& item, LMOutput& output) {
  if (!has_type(item, OutputType::MESSAGE)) {
    return;
  }
  for (const auto& part : required_list(item, wire_key::CONTENT)) {
    if (has_type(part, OutputType::REFUSAL)) {
      continue;
    }
    const Json& annotations = get_value(part, wire_key::ANNOTATIONS);
    std::vector<morv_core::Chunk> chunks;
    if (annotations.is_array()) {
      for (const auto& annotation : annotations) {
        chunks.emplace_back(get_value(annotation, wire_key::TYPE), annotation);
      }
    }
    output.add_citation(std::move(chunks));
  }
}

void process_analytics(const Json& response, LMOutput& output) {
  const Json& usage = get_value(response, wire_key::USAGE);
  const Json& input_details = get_value(usage, "input_tokens_details");
  const Json& output_details = get_value(usage, "output_tokens_details");
  if (!usage.is_object() || !input_details.is_object() || !output_details.is_object()) {
    throw morv_core::AttributeError("The response carries no complete token usage.");
  }
  output.token_usage = schema::TokenUsage::from_token_details(
      count(usage, "input_tokens"), count(usage, "output_tokens"),
      count(input_details, "cached_tokens"), count(input_details, "cache_write_tokens"),
      count(output_details, "reasoning_tokens"));
  const Json& incomplete = get_value(response, wire_key::INCOMPLETE_DETAILS);
  output.finish_details =
      Json{{key(wire_key::STATUS), get_value(response, wire_key::STATUS)},
           {key(wire_key::INCOMPLETE_DETAILS),
            {{key(wire_key::REASON),
              is_set(incomplete) ? get_value(incomplete, wire_key::REASON) : Json()}}}};
}

void process_output_components(const Json& response, LMOutput& output,
                               const ParseOptions& options) {
  const Json& items = get_value(response, wire_key::OUTPUT);
  if (items.is_array()) {
    for (const auto& item : items) {
      process_texts(item, output, options);
      process_attachments(item, output);
      process_tool_calls(item, output, options);
      process_thinkings(item, output, options);
      process_mcp_calls(item, output);
      process_code_exec_results(item, output);
      process_citations(item, output);
      for (const auto& hook : options.output_hooks) {
        hook(item, output);
      }
    }
  }
  process_analytics(response, output);
}

LMOutput process_standard_output(const Json& response, const ParseOptions& options) {
  raise_for_embedded_error(response);
  LMOutput output;
  process_output_components(response, output, options);
  return output;
}

boost::asio::awaitable<void> process_stream_activity(
    const Json& item, output_transformer::OutputTransformerChain& streamer) {
  std::optional<schema::Activity> activity;
  if (has_type(item, OutputType::WEB_SEARCH_CALL)) {
    const Json& action = get_value(item, "action");
    if (!action.is_null()) {
      activity = schema::Activity::from_json(action);
    }
  } else if (has_type(item, OutputType::MCP_LIST_TOOLS)) {
    Json tools = Json::array();
    const Json& listed = get_value(item, "tools");
    if (listed.is_array()) {
      for (const auto& tool : listed) {
        tools.push_back({{key(wire_key::NAME), get_value(tool, wire_key::NAME)},
                         {key(wire_key::DESCRIPTION), get_value(tool, wire_key::DESCRIPTION)}});
      }
    }
    activity = schema::Activity::create(
        schema::ActivityType::kMcpListTools,
        {{"server_name", get_value(item, wire_key::SERVER_LABEL)}, {"tools", std::move(tools)}});
  } else if (has_type(item, OutputType::MCP_CALL)) {
    activity =
        schema::Activity::create(schema::ActivityType::kMcpCall,
                                 {{"server_name", get_value(item, wire_key::SERVER_LABEL)},
                                  {"tool_name", get_value(item, wire_key::NAME)},
                                  {"args", parse_arguments(get_value(item, wire_key::ARGUMENTS))}});
  }
  if (activity) {
    auto event = schema::ActivityEvent::from_activity(morv_core::make_uuid4(), activity);
    co_await streamer.emit(event);
  }
}

namespace {

enum class BlockKind { kResponse, kThinking, kCode };
enum class BlockStep { kStart, kContent, kEnd };

struct StreamRoute {
  BlockKind kind;
  BlockStep step;
};

std::optional<StreamRoute> route_of(std::string_view type) {
  if (type == OutputType::TEXT_ADDED)
    return StreamRoute{BlockKind::kResponse, BlockStep::kStart};
  if (type == OutputType::REASONING_ADDED)
    return StreamRoute{BlockKind::kThinking, BlockStep::kStart};
  if (type == OutputType::CODE_INTERPRETER_CALL_IN_PROGRESS)
    return StreamRoute{BlockKind::kCode, BlockStep::kStart};
  if (type == OutputType::TEXT_DONE)
    return StreamRoute{BlockKind::kResponse, BlockStep::kEnd};
  if (type == OutputType::REASONING_DONE)
    return StreamRoute{BlockKind::kThinking, BlockStep::kEnd};
  if (type == OutputType::CODE_INTERPRETER_CALL_DONE)
    return StreamRoute{BlockKind::kCode, BlockStep::kEnd};
  if (type == OutputType::TEXT_DELTA)
    return StreamRoute{BlockKind::kResponse, BlockStep::kContent};
  if (type == OutputType::REASONING_DELTA)
    return StreamRoute{BlockKind::kThinking, BlockStep::kContent};
  if (type == OutputType::CODE_INTERPRETER_CALL_DELTA)
    return StreamRoute{BlockKind::kCode, BlockStep::kContent};
  return std::nullopt;
}

template <class EventType>
EventType block_event(BlockStep step, const std::string& id, std::string delta) {
  switch (step) {
    case BlockStep::kStart:
      return EventType::start(id);
    case BlockStep::kContent:
      return EventType::content(id, std::move(delta));
    default:
      return EventType::end(id);
  }
}

boost::asio::awaitable<void> emit_block(output_transformer::OutputTransformerChain& streamer,
                                        StreamRoute route, const std::string& id,
                                        std::string delta) {
  switch (route.kind) {
    case BlockKind::kResponse: {
      auto event = block_event<schema::ResponseEvent>(route.step, id, std::move(delta));
      co_await streamer.emit(event);
    } break;
    case BlockKind::kThinking: {
      auto event = block_event<schema::ThinkingEvent>(route.step, id, std::move(delta));
      co_await streamer.emit(event);
    } break;
    case BlockKind::kCode: {
      auto event = block_event<schema::CodeEvent>(route.step, id, std::move(delta));
      co_await streamer.emit(event);
    } break;
  }
}

}  // namespace

boost::asio::awaitable<LMOutput> process_streaming_output(
    platform::openai::EventStream& events, output_transformer::OutputTransformerChain& streamer,
    const ParseOptions& options) {
  LMOutput output;
  std::string block_id;
  bool terminated = false;
  while (auto event = co_await events.next()) {
    const std::string& type = event->type();
    if (type == OutputType::ERROR) {
      throw build_embedded_error(event->json());
    }
    if (type == OutputType::FAILED) {
      throw build_embedded_error(get_value(event->json()["response"], wire_key::ERROR));
    }
    streamer.mark_first_chunk();
    if (auto route = route_of(type)) {
      if (route->step == BlockStep::kStart) {
        block_id = morv_core::make_uuid4();
      }
      std::string delta = event->delta().value_or(std::string());
      co_await emit_block(streamer, *route, block_id, std::move(delta));
    } else if (type == OutputType::ITEM_DONE) {
      co_await process_stream_activity(event->json()["item"], streamer);
    } else if (type == OutputType::COMPLETED || type == OutputType::INCOMPLETE) {
      process_output_components(event->json()["response"], output, options);
      terminated = true;
    }
    for (const auto& hook : options.streaming_hooks) {
      co_await hook(*event, streamer);
    }
  }
  if (!terminated) {
    // A stream cut short would otherwise pass for an empty answer.
    throw platform::openai::connection_error(
        "The response stream ended before its terminal event.");
  }
  co_return output;
}

// ---- the calls ----

boost::asio::awaitable<LMOutput> invoke(platform::openai::AsyncOpenAI& client,
                                        const std::string& model, const Json& input,
                                        const RequestConfig& config,
                                        output_transformer::OutputTransformerChain& streamer,
                                        bool stream, const ParseOptions& options) {
  Json body = co_await build_request_body(model, input, stream, config);
  if (!stream) {
    Json response = co_await client.responses().create(std::move(body));
    co_return process_standard_output(response, options);
  }
  auto events = co_await client.responses().create_stream(std::move(body));
  co_return co_await process_streaming_output(events, streamer, options);
}

boost::asio::awaitable<std::int64_t> count_input_tokens(platform::openai::AsyncOpenAI& client,
                                                        const std::string& model, const Json& input,
                                                        const RequestConfig& config) {
  RequestConfig counted{Json::object(), config.mcp_auth};
  for (const auto& [name, value] : config.body.items()) {
    if (name != wire_key::INCLUDE) {
      counted.body[name] = value;
    }
  }
  Json body = co_await build_request_body(model, input, std::nullopt, counted);
  Json result = co_await client.responses().input_tokens().count(std::move(body));
  const Json& tokens = get_value(result, "input_tokens");
  if (!tokens.is_number_integer()) {
    throw morv_core::ValueError("The token count response carries no 'input_tokens'.");
  }
  co_return tokens.get<std::int64_t>();
}

}  // namespace morv_inference::lm_invoker::openai_responses

namespace morv_inference::lm_invoker {

namespace responses = openai_responses;

std::shared_ptr<OpenAILMInvoker> OpenAILMInvoker::create(std::string model_name,
                                                         OpenAIInvokerArgs args,
                                                         LMInvokerOptions options) {
  auto path =
      utils::get_openai_model_id_path(args.base_url.value_or(std::string(OPENAI_DEFAULT_URL)));
  ::morv_inference::schema::ModelId model_id;
  model_id.provider = ::morv_inference::schema::ModelProvider::kOpenAI;
  model_id.name = std::move(model_name);
  model_id.path = std::move(path);
  return initialized(std::shared_ptr<OpenAILMInvoker>(
      new OpenAILMInvoker(std::move(model_id), std::move(args), std::move(options))));
}

std::shared_ptr<BaseLMInvoker> OpenAILMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  auto text = [&kwargs](std::string_view name) -> std::optional<std::string> {
    auto value = kwargs.get_json(name);
    if (!value || value->is_null())
      return std::nullopt;
    if (!value->is_string()) {
      throw morv_core::TypeError("OpenAILMInvoker argument '" + std::string(name) +
                                 "' must be a string");
    }
    return value->get<std::string>();
  };
  auto model_name = text("model_name");
  if (!model_name) {
    throw morv_core::TypeError(
        "OpenAILMInvoker.__init__() missing 1 required positional argument: 'model_name'");
  }
  OpenAIInvokerArgs args;
  if (auto key = utils::secret_kwarg(kwargs, "api_key")) {
    args.api_key = key->reveal();
  }
  args.base_url = text("base_url");
  if (auto model_kwargs = kwargs.get_json("model_kwargs");
      model_kwargs && model_kwargs->is_object()) {
    args.model_kwargs = *model_kwargs;
  }
  return create(std::move(*model_name), std::move(args), LMInvokerOptions::from_kwargs(kwargs));
}

OpenAILMInvoker::OpenAILMInvoker(::morv_inference::schema::ModelId model_id, OpenAIInvokerArgs args,
                                 LMInvokerOptions options)
    : BaseLMInvoker(std::move(model_id), std::move(options)), args_(std::move(args)) {}

void OpenAILMInvoker::initialize() {
  BaseLMInvoker::initialize();
  client_kwargs_ = args_.model_kwargs.is_object() ? args_.model_kwargs : morv_core::Json::object();
  client_kwargs_["base_url"] = args_.base_url.value_or(std::string(OPENAI_DEFAULT_URL));
  client_kwargs_["timeout"] = retry_config().timeout.value_or(30.0);
  client_kwargs_["max_retries"] = INVOKER_PROPAGATED_MAX_RETRIES;
  if (client_config() &&
      client_config()->lifecycle() == ::morv_inference::schema::ClientLifecycle::kPersistent) {
    client_ = _create_client();
  }
}

const std::set<::morv_inference::schema::AttachmentType>& OpenAILMInvoker::_supported_attachments()
    const {
  static const std::set<::morv_inference::schema::AttachmentType> kSupported = {
      ::morv_inference::schema::AttachmentType::kDocument,
      ::morv_inference::schema::AttachmentType::kImage};
  return kSupported;
}

const std::set<::morv_inference::schema::AttachmentType>&
OpenAILMInvoker::_supported_url_attachments() const {
  return _supported_attachments();
}

const std::set<::morv_inference::schema::NativeToolType>& OpenAILMInvoker::_supported_native_tools()
    const {
  static const std::set<::morv_inference::schema::NativeToolType> kSupported = {
      ::morv_inference::schema::NativeToolType::kCodeInterpreter,
      ::morv_inference::schema::NativeToolType::kDataStore,
      ::morv_inference::schema::NativeToolType::kImageGeneration,
      ::morv_inference::schema::NativeToolType::kMcpConnector,
      ::morv_inference::schema::NativeToolType::kMcpServer,
      ::morv_inference::schema::NativeToolType::kWebSearch};
  return kSupported;
}

void OpenAILMInvoker::_build_config() {
  auto config = responses::build_config(tools(), native_tools(), response_schema(), thinking());
  builtin_config_ = std::move(config.body);
  mcp_auth_ = std::move(config.mcp_auth);
}

std::shared_ptr<platform::openai::AsyncOpenAI> OpenAILMInvoker::_create_client() const {
  auto options = platform::openai::ClientOptions::from_json(client_kwargs_);
  if (args_.api_key) {
    options.api_key = morv_core::SecretString(*args_.api_key);
  }
  if (client_config() && client_config()->http_client()) {
    options.http_client = client_config()->http_client();
  }
  return std::make_shared<platform::openai::AsyncOpenAI>(std::move(options));
}

boost::asio::awaitable<std::shared_ptr<platform::openai::AsyncOpenAI>>
OpenAILMInvoker::client_for_call() {
  if (!client_config() ||
      client_config()->lifecycle() == ::morv_inference::schema::ClientLifecycle::kEphemeral) {
    co_return _create_client();
  }
  if (!client_ || client_->is_closed()) {
    client_ = _create_client();
  }
  co_return client_;
}

boost::asio::awaitable<void> OpenAILMInvoker::release_resources() {
  if (client_) {
    auto released = std::move(client_);
    co_await released->close();
  }
}

responses::ParseOptions OpenAILMInvoker::parse_options() const {
  responses::ParseOptions options;
  options.response_schema = response_schema();
  options.has_function_tools = !tools().empty();
  options.thinking_enabled = thinking().enabled;
  options.output_hooks = args_.output_hooks;
  options.streaming_hooks = args_.streaming_hooks;
  return options;
}

boost::asio::awaitable<::morv_inference::schema::LMOutput> OpenAILMInvoker::_invoke(
    morv_core::Json messages, const morv_core::Json& config, OutputTransformerChain* streamer,
    bool stream) {
  responses::RequestConfig request{config, mcp_auth_};
  auto client = co_await client_for_call();
  OutputTransformerChain silent({});
  auto options = parse_options();
  std::string model = model_name().value_or(std::string());
  auto output = co_await responses::invoke(*client, model, messages, request,
                                           streamer ? *streamer : silent, stream, options);
  if (client != client_) {
    co_await client->close();
  }
  co_return output;
}

boost::asio::awaitable<std::int64_t> OpenAILMInvoker::_count_input_tokens(
    morv_core::Json messages, const morv_core::Json& config) {
  responses::RequestConfig request{config, mcp_auth_};
  auto client = co_await client_for_call();
  std::string model = model_name().value_or(std::string());
  auto count = co_await responses::count_input_tokens(*client, model, messages, request);
  if (client != client_) {
    co_await client->close();
  }
  co_return count;
}

morv_core::Json OpenAILMInvoker::_format_messages(
    const std::vector<::morv_inference::schema::Message>& messages) const {
  return responses::format_messages(messages);
}

std::pair<std::vector<::morv_inference::schema::Message>, morv_core::Json>
OpenAILMInvoker::_handle_system_message(
    std::vector<::morv_inference::schema::Message> messages) const {
  return responses::handle_system_message(std::move(messages));
}

morv_core::Json OpenAILMInvoker::_parse_attachment(
    const ::morv_inference::schema::attachment::Attachment& content) const {
  return responses::parse_attachment(content);
}
morv_core::Json OpenAILMInvoker::_parse_url_attachment(
    const ::morv_inference::schema::attachment::URLAttachment& content) const {
  return responses::parse_url_attachment(content);
}
morv_core::Json OpenAILMInvoker::_parse_tool_call(
    const ::morv_inference::schema::ToolCall& content) const {
  return responses::parse_tool_call(content);
}
morv_core::Json OpenAILMInvoker::_parse_tool_result(
    const ::morv_inference::schema::ToolResult& content) const {
  return responses::parse_tool_result(content);
}
morv_core::Json OpenAILMInvoker::_parse_thinking(
    const ::morv_inference::schema::Thinking& content) const {
  return responses::parse_thinking(content);
}
morv_core::Json OpenAILMInvoker::_parse_text(const std::string& content,
                                             const morv_core::Json& kwargs) const {
  auto role = ::morv_inference::schema::MessageRole::kUser;
  if (kwargs.is_object() && kwargs.contains("role") && kwargs["role"] == "assistant") {
    role = ::morv_inference::schema::MessageRole::kAssistant;
  }
  return responses::parse_text(content, role);
}

}  // namespace morv_inference::lm_invoker
