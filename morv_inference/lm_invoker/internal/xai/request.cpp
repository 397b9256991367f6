/*
 * Turns tools, settings and message contents into the JSON requests of the xAI service. The
 * `parse_*` functions make one part per content, and the part's top-level key marks its kind;
 * `wire_messages` sorts parts by that key into whole messages, so a key changed on one side must
 * change on the other. `build_config` checks the settings and renders them apart from the
 * messages. `chat_request` or `image_request` then joins both through `merged_request`. No state
 * is kept between calls: what one step needs from another travels in the JSON or in `BuiltConfig`.
 */
#include "morv_inference/lm_invoker/internal/xai/request.hpp"

#include <algorithm>

#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json_object.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/merged_request.hpp"
#include "morv_inference/lm_invoker/wire/xai.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::lm_invoker::internal::xai {

using morv_inference::internal::key;
using morv_inference::internal::optional_member;

namespace {

using morv_core::Json;
using wire::xai::Field;
using wire::xai::InputType;
using wire::xai::Key;
using wire::xai::Role;
using wire::xai::SearchType;
using wire::xai::Value;

constexpr std::string_view kImageMajorType = "image";
// The parts that a tool result becomes carry the whole tool message under
// this name, which no content member of the service uses.
constexpr std::string_view kToolMessage = "tool_message";

// Compares what stands before the first slash: "image/png" gives "image". Without a slash `find`
// returns `npos` and the whole string is compared, so a bare "image" counts too. The comparison is
// case-sensitive, so "IMAGE/PNG" is sent as a file.
bool is_image(const std::string& mime_type) {
  return mime_type.substr(0, mime_type.find('/')) == kImageMajorType;
}

// The same name is used twice: the outer one marks the kind of part, the inner one holds the
// address, which is a data URL for attachments held in memory and a plain URL otherwise.
Json image_part(const std::string& url) {
  return Json{{key(Field::IMAGE_URL),
               {{key(Field::IMAGE_URL), url}, {key(Field::DETAIL), Value::DETAIL_AUTO}}}};
}

bool has_native_tool(const std::vector<schema::NativeTool>& tools, schema::NativeToolType type) {
  return std::any_of(tools.begin(), tools.end(),
                     [type](const schema::NativeTool& tool) { return tool.type == type; });
}

// The mapping is handed on as given; the other alternative is a record class that derives its
// schema itself, and its pointer must not be null.
Json schema_of(const schema::ResponseSchema& schema) {
  if (const auto* mapping = std::get_if<Json>(&schema)) {
    return *mapping;
  }
  return std::get<std::shared_ptr<const schema::RecordClass>>(schema)->json_schema();
}

}  // namespace

bool is_image_generation_model(const std::string& model_name) {
  return model_name.find(wire::xai::IMAGE_GENERATION_MODEL_SUBSTRING) != std::string::npos;
}

// The input schema goes in as JSON text inside a string, not as a nested object, and a tool
// without a description gets an empty one.
Json format_tool(const morv_core::Tool& tool) {
  return Json{{key(Field::FUNCTION),
               {{key(Field::NAME), tool.name()},
                {key(Field::DESCRIPTION), tool.description().value_or("")},
                {key(Field::PARAMETERS), morv_core::json_dumps(tool.input_schema())}}}};
}

Json format_native_tool(const schema::NativeTool& tool) {
  Json options = tool.kwargs.to_json();
  switch (tool.type) {
    case schema::NativeToolType::kCodeInterpreter:
      // The service's code execution takes no options.
      return Json{{key(Field::CODE_EXECUTION), Json::object()}};
    case schema::NativeToolType::kWebSearch: {
      // The search type only picks the name of the entry, so it is taken out before the remaining
      // options are passed on. A missing, non-string or different value falls back to web search.
      const Json search_type = options.value(key(Key::SEARCH_TYPE), Json());
      options.erase(key(Key::SEARCH_TYPE));
      const bool x_search = search_type.is_string() && search_type == SearchType::X_SEARCH;
      return Json{{key(x_search ? Field::X_SEARCH : Field::WEB_SEARCH), std::move(options)}};
    }
    default:
      // Null tells `build_config` to skip the tool. Image generation ends up here: it shows in the
      // request as an image format, not as a tool entry.
      return Json();
  }
}

Json format_response_schema(const schema::ResponseSchema& schema) {
  return Json{{key(Field::FORMAT_TYPE), Value::FORMAT_TYPE_JSON_SCHEMA},
              {key(Field::SCHEMA), morv_core::json_dumps(schema_of(schema))}};
}

// The image-generation tool is added before the checks because they, and the rendering after them,
// read `built.native_tools` and not the caller's list.
BuiltConfig build_config(const std::string& model_name, const std::vector<morv_core::Tool>& tools,
                         const std::vector<schema::NativeTool>& native_tools,
                         const std::optional<schema::ResponseSchema>& response_schema,
                         const schema::ThinkingConfig& thinking, const morv_core::Logger& logger) {
  BuiltConfig built;
  built.native_tools = native_tools;
  if (is_image_generation_model(model_name) &&
      !has_native_tool(native_tools, schema::NativeToolType::kImageGeneration)) {
    logger.warning(
        "Starting from v0.7, `NativeTool.image_generation()` must be passed to the `tools` "
        "parameter to enable image generation.");
    built.native_tools.push_back(schema::NativeTool::image_generation());
  }
  // An image model always has at least its image tool by now, so a response schema is refused for
  // it even when the caller passed no tools at all.
  if (response_schema && (!tools.empty() || !built.native_tools.empty())) {
    throw morv_core::ValueError("The `response_schema` parameter is not compatible with `tools`.");
  }
  const bool image_generation =
      has_native_tool(built.native_tools, schema::NativeToolType::kImageGeneration);
  // The tool added above belongs to an image model by construction, so this fires only for a tool
  // the caller passed.
  if (image_generation && !is_image_generation_model(model_name)) {
    throw morv_core::ValueError("The model '" + model_name +
                                "' does not support image generation.");
  }

  Json formatted = Json::array();
  for (const auto& tool : tools) {
    formatted.push_back(format_tool(tool));
  }
  for (const auto& tool : built.native_tools) {
    if (Json entry = format_native_tool(tool); !entry.is_null()) {
      formatted.push_back(std::move(entry));
    }
  }
  // With image generation as the sole tool nothing was formatted, and the key is left out instead
  // of being sent as an empty list.
  if (!formatted.empty()) {
    built.config[key(Key::TOOLS)] = std::move(formatted);
  }
  if (response_schema) {
    built.config[key(Key::RESPONSE_FORMAT)] = format_response_schema(*response_schema);
  }
  // Image generation takes precedence: thinking settings are then not written, even when thinking
  // is enabled.
  if (image_generation) {
    built.config[key(Key::IMAGE_FORMAT)] = wire::xai::DEFAULT_IMAGE_RESPONSE_FORMAT;
  } else if (thinking.enabled) {
    if (thinking.kwargs.is_object()) {
      // These land directly in the configuration and replace an entry of the same name written
      // above. The effort comes after them, so an explicit effort wins over one inside the kwargs.
      for (const auto& [name, value] : thinking.kwargs.items()) {
        built.config[name] = value;
      }
    }
    if (thinking.effort && !thinking.effort->empty()) {
      built.config[key(Key::REASONING_EFFORT)] = *thinking.effort;
    }
  }
  // Code execution output has to be asked for by name. This is written after the thinking kwargs,
  // so it replaces an entry of the same name from there.
  if (has_native_tool(built.native_tools, schema::NativeToolType::kCodeInterpreter)) {
    built.config[key(Key::INCLUDE)] = Json::array({InputType::CODE_EXECUTION_CALL_OUTPUT});
  }
  // Only the caller's tools are listed, not the native ones; a name used twice is kept once.
  for (const auto& tool : tools) {
    built.tool_names.insert(tool.name());
  }
  return built;
}

Json parse_text(const std::string& text) {
  return Json{{key(Field::TEXT), text}};
}

Json parse_attachment(const schema::attachment::Attachment& attachment) {
  if (const auto* uploaded =
          dynamic_cast<const schema::attachment::UploadedAttachment*>(&attachment)) {
    // The service has no typed file part: a stored file is a file part by id.
    return Json{{key(Field::FILE), {{key(Field::FILE_ID), uploaded->id}}}};
  }
  // The stored-file check came first, so an uploaded image is sent by its id and never reaches
  // this test.
  if (is_image(attachment.mime_type)) {
    return image_part(attachment.to_data_url());
  }
  // Raw bytes cannot stand in a JSON string, hence the base64 form; the name and type go along
  // because the data alone does not carry them.
  return Json{{key(Field::FILE),
               {{key(Field::DATA), morv_core::base64_encode(attachment.data)},
                {key(Field::FILENAME), attachment.filename},
                {key(Field::MIME_TYPE), attachment.mime_type}}}};
}

Json parse_url_attachment(const schema::attachment::URLAttachment& attachment) {
  // A missing URL turns into an empty string here and raises no error at this point.
  const std::string url = attachment.url.value_or("");
  if (is_image(attachment.mime_type)) {
    return image_part(url);
  }
  return Json{
      {key(Field::FILE), {{key(Field::URL), url}, {key(Field::MIME_TYPE), attachment.mime_type}}}};
}

// The arguments are serialised to text. The call's type is not set here; `wire_messages` adds it
// when it moves the call into its message.
Json parse_tool_call(const schema::ToolCall& tool_call) {
  return Json{{key(Key::ID), tool_call.id},
              {key(Key::FUNCTION),
               {{key(Key::NAME), tool_call.name},
                {key(Key::ARGUMENTS), morv_core::json_dumps(tool_call.args)}}}};
}

// The value under the wrapper key is already a finished message, role included, so `wire_messages`
// only has to unwrap it.
Json parse_tool_result(const schema::ToolResult& tool_result) {
  // The call's id goes along: the service matches a result to its call by it.
  return Json{{key(kToolMessage),
               {{key(Field::CONTENT), Json::array({parse_text(tool_result.output)})},
                {key(Field::ROLE), Role::TOOL},
                {key(Field::TOOL_CALL_ID), tool_result.id}}}};
}

Json parse_thinking(const schema::Thinking& thinking) {
  return Json{{key(Field::REASONING_CONTENT), thinking.thinking}};
}

// Sorts the parts into three bins and a reasoning string, then builds at most one message from
// them. For a user turn of [text, tool result] the tool message is pushed during the loop and the
// user message after it, so the result is [tool message, user message] although the text came
// first.
Json wire_messages(schema::MessageRole role, const Json& parts) {
  Json result = Json::array();
  Json content = Json::array();
  Json tool_calls = Json::array();
  std::string reasoning;
  for (const auto& part : parts) {
    if (part.contains(kToolMessage)) {
      result.push_back(part[key(kToolMessage)]);
    } else if (part.contains(Key::FUNCTION)) {
      // The parts are read-only, so the type is stamped on a copy.
      Json call = part;
      call[key(Field::TYPE)] = Value::TOOL_CALL_TYPE_CLIENT_SIDE_TOOL;
      tool_calls.push_back(std::move(call));
    } else if (part.contains(Field::REASONING_CONTENT)) {
      // Several thinking parts are joined in order with nothing between them: "a" and "b" become
      // "ab".
      reasoning += part[key(Field::REASONING_CONTENT)].get<std::string>();
    } else {
      content.push_back(part);
    }
  }
  const bool assistant = role == schema::MessageRole::kAssistant;
  // Reasoning has a field only on assistant turns; elsewhere it is left out.
  const bool keeps_reasoning = assistant && !reasoning.empty();
  // A user turn holding only thinking stops here with an empty array; one holding only tool
  // results returns just those.
  if (content.empty() && tool_calls.empty() && !keeps_reasoning) {
    return result;
  }
  // Reached by an assistant turn made up of tool calls or reasoning alone.
  if (content.empty()) {
    // A message carries at least one content part.
    content.push_back(parse_text(""));
  }
  Json message = {{key(Field::CONTENT), std::move(content)}};
  message[key(Field::ROLE)] = role == schema::MessageRole::kSystem ? Role::SYSTEM
                              : assistant                          ? Role::ASSISTANT
                                                                   : Role::USER;
  // The key is set only when there are calls; `image_request` takes its mere presence as a reason
  // to refuse the message.
  if (!tool_calls.empty()) {
    message[key(Field::TOOL_CALLS)] = std::move(tool_calls);
  }
  if (keeps_reasoning) {
    message[key(Field::REASONING_CONTENT)] = reasoning;
  }
  result.push_back(std::move(message));
  return result;
}

Json chat_request(const std::string& model_name, Json messages, const Json& config) {
  return merged_request(
      morv_core::json_object({{Field::MODEL, model_name}, {Field::MESSAGES, std::move(messages)}}),
      config, "create");
}

// Accepts exactly one message with exactly one non-empty text part and sends that text as the
// prompt. The role is not looked at. A system message beside the user's makes two messages and is
// refused, as is a text with an image next to it.
Json image_request(const std::string& model_name, const Json& messages, const Json& config) {
  const auto single_text = [&]() -> std::optional<std::string> {
    if (!messages.is_array() || messages.size() != 1 || messages[0].contains(Field::TOOL_CALLS)) {
      return std::nullopt;
    }
    const Json& content = optional_member(messages[0], Field::CONTENT);
    if (!content.is_array() || content.size() != 1) {
      return std::nullopt;
    }
    const Json& text = optional_member(content[0], Field::TEXT);
    // The empty check also rejects the filler text that `wire_messages` puts into a message
    // without content.
    if (!text.is_string() || text.get<std::string>().empty()) {
      return std::nullopt;
    }
    return text.get<std::string>();
  }();
  if (!single_text) {
    throw morv_core::ValueError("Image generation requires exactly one text message.");
  }
  return merged_request({{key(Field::MODEL), model_name}, {key(Field::PROMPT), *single_text}},
                        config, "sample");
}

}  // namespace morv_inference::lm_invoker::internal::xai
