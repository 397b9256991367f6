/*
 * Turns messages, tools, a response schema and thinking settings into the JSON values and named
 * arguments of one create call. `format_messages` walks the turns and hands each content to the
 * caller's `parse_content`, then places the resulting part by the kind of the content, not by the
 * shape of the part. `build_config` collects the optional entries on its own, and
 * `build_arguments` joins both results, adding the streaming options. The functions share no
 * state; what ties them together is the part shapes, since `joined` reads back the fields that the
 * text and thinking hooks write.
 */
#include "morv_inference/lm_invoker/internal/openai_chat_completions/request.hpp"

#include <string_view>

#include "morv_core/errors.hpp"
#include "morv_core/json_object.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/lm_invoker/internal/json_schema_rewrite.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/wire/openai_chat_completions.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::lm_invoker::internal::openai_chat_completions {

using morv_core::Json;
using schema::Message;
using schema::MessageRole;
using wire::openai_chat_completions::InputType;
using wire::openai_chat_completions::Key;

namespace {

// The part before the slash, which picks the wire part for an attachment: "image/png" gives
// "image". Exactly one slash is required, so "png" and "a/b/c" both throw.
std::string top_level_type(const std::string& mime_type) {
  auto slash = mime_type.find('/');
  if (slash == std::string::npos) {
    throw morv_core::ValueError("not enough values to unpack (expected 2, got 1)");
  }
  if (mime_type.find('/', slash + 1) != std::string::npos) {
    throw morv_core::ValueError("too many values to unpack (expected 2)");
  }
  return mime_type.substr(0, slash);
}

// The type name serves twice, as the value of the type member and as the key of the object holding
// the URL.
Json url_part(std::string_view type, const std::string& url) {
  return Json{{Key::TYPE, type}, {type, {{Key::URL, url}}}};
}

// The texts under `field` of the parts, joined: an assistant turn sends one
// text and one reasoning text, and keeps every piece of both.
std::string joined(const Json& parts, std::string_view field) {
  std::string text;
  bool first = true;
  for (const auto& part : parts) {
    // A part without this field, or with an empty or non-string value, is passed over before the
    // separator is added. "a", "" and "b" therefore join to "a\nb", with no blank line between
    // them.
    auto found = part.find(field);
    if (found == part.end() || !found->is_string() ||
        found->get_ref<const std::string&>().empty()) {
      continue;
    }
    if (!first) {
      text += '\n';
    }
    text += found->get<std::string>();
    first = false;
  }
  return text;
}

// Sorts the parts into three lists. The text content is written even when it is the empty string,
// as in a turn that only calls tools, while the tool calls and the reasoning appear only when
// there is something in them.
Json assistant_message(const Message& message, const ContentParser& parse_content) {
  Json content = Json::array();
  Json tool_calls = Json::array();
  Json thinkings = Json::array();
  for (const auto& item : message.contents) {
    Json part = parse_content(item);
    if (std::holds_alternative<schema::ToolCall>(item)) {
      tool_calls.push_back(std::move(part));
    } else if (std::holds_alternative<schema::Thinking>(item)) {
      thinkings.push_back(std::move(part));
    } else {
      content.push_back(std::move(part));
    }
  }
  Json wire = morv_core::json_object({{Key::ROLE, morv_core::to_string(message.role)},
                                      {Key::CONTENT, joined(content, Key::TEXT)}});
  if (!tool_calls.empty()) {
    wire[Key::TOOL_CALLS] = std::move(tool_calls);
  }
  if (std::string reasoning = joined(thinkings, Key::REASONING); !reasoning.empty()) {
    wire[Key::REASONING_CONTENT] = std::move(reasoning);
  }
  return wire;
}

// One message, or a user message with tool results: one "tool" message per
// result, then the rest of its contents as a user message.
void append_message(const Message& message, const ContentParser& parse_content, Json& wire) {
  if (message.role == MessageRole::kAssistant) {
    wire.push_back(assistant_message(message, parse_content));
    return;
  }
  Json parts = Json::array();
  for (const auto& item : message.contents) {
    Json part = parse_content(item);
    // Results go to the wire at once while other parts wait in `parts`, so results come first
    // whatever their place in the message. Contents of text, result A, result B become tool A,
    // tool B, then a user message with the text.
    if (std::holds_alternative<schema::ToolResult>(item)) {
      wire.push_back(std::move(part));
    } else {
      parts.push_back(std::move(part));
    }
  }
  // A message holding nothing but tool results, or nothing at all, adds no message of its own
  // role.
  if (!parts.empty()) {
    wire.push_back(morv_core::json_object(
        {{Key::ROLE, morv_core::to_string(message.role)}, {Key::CONTENT, std::move(parts)}}));
  }
}

// The service takes a format name of letters, digits, "_" and "-", at most
// 64 long, and never null.
std::string format_name(const Json& title) {
  // A title that is missing or not a string becomes the empty name, which ends as "response"
  // below.
  std::string name = title.is_string() ? title.get<std::string>() : std::string();
  // Works byte by byte, so a character of two UTF-8 bytes turns into two underscores; "My Schema!"
  // becomes "My_Schema_". After this loop every byte is ASCII, so the cut at 64 cannot split a
  // character.
  for (char& c : name) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-';
    if (!allowed) {
      c = '_';
    }
  }
  if (name.size() > 64) {
    name.resize(64);
  }
  return name.empty() ? std::string("response") : name;
}

}  // namespace

// One message may add no entry, one or several, so positions in the result need not match
// positions in `messages`.
Json format_messages(const std::vector<Message>& messages, const ContentParser& parse_content) {
  Json wire = Json::array();
  for (const auto& message : messages) {
    append_message(message, parse_content, wire);
  }
  return wire;
}

Json parse_text(const std::string& text) {
  return morv_core::json_object({{Key::TYPE, InputType::TEXT}, {Key::TEXT, text}});
}

// Images and videos travel as data URLs. Audio instead takes the bare base64 text with the file
// extension as its format, and every other type goes out as a file with its name.
Json parse_attachment(const schema::attachment::Attachment& attachment) {
  const std::string type = top_level_type(attachment.mime_type);
  const std::string data_url = attachment.to_data_url();
  if (type == morv_core::to_string(schema::AttachmentType::kImage)) {
    return url_part(InputType::IMAGE_URL, data_url);
  }
  if (type == morv_core::to_string(schema::AttachmentType::kVideo)) {
    return url_part(InputType::VIDEO_URL, data_url);
  }
  if (type == morv_core::to_string(schema::AttachmentType::kAudio)) {
    return {{Key::TYPE, InputType::INPUT_AUDIO},
            {Key::INPUT_AUDIO,
             {{Key::DATA, attachment.to_base64()}, {Key::FORMAT, attachment.extension}}}};
  }
  return {{Key::TYPE, InputType::FILE},
          {Key::FILE, {{Key::FILE_DATA, data_url}, {Key::FILENAME, attachment.filename}}}};
}

// Only a video type gets a video part; the rest use the image part. A missing URL is sent as an
// empty string.
Json parse_url_attachment(const schema::attachment::URLAttachment& attachment) {
  const std::string type = top_level_type(attachment.mime_type);
  if (type == morv_core::to_string(schema::AttachmentType::kVideo)) {
    return url_part(InputType::VIDEO_URL, attachment.url.value_or(std::string()));
  }
  return url_part(InputType::IMAGE_URL, attachment.url.value_or(std::string()));
}

// The API carries the arguments as a string of JSON, not as a nested object, hence the dump: args
// of {"x": 1} are sent as the text of that object.
Json parse_tool_call(const schema::ToolCall& tool_call) {
  return {{Key::ID, tool_call.id},
          {Key::TYPE, InputType::FUNCTION},
          {Key::FUNCTION,
           {{Key::NAME, tool_call.name}, {Key::ARGUMENTS, morv_core::json_dumps(tool_call.args)}}}};
}

// This is a whole message with its own role, not a part, which is why `append_message` pushes it
// straight onto the wire.
Json parse_tool_result(const schema::ToolResult& tool_result) {
  return {{Key::ROLE, InputType::TOOL},
          {Key::TOOL_CALL_ID, tool_result.id},
          {Key::CONTENT, tool_result.output}};
}

// In an assistant turn this part is only a carrier: `assistant_message` reads its reasoning text
// and drops the rest.
Json parse_thinking(const schema::Thinking& thinking) {
  return {{Key::TYPE, InputType::REASONING}, {Key::REASONING, thinking.thinking}};
}

Json format_tool(const morv_core::Tool& tool) {
  Json function = {{Key::NAME, tool.name()}};
  if (tool.description() && !tool.description()->empty()) {
    function[Key::DESCRIPTION] = *tool.description();
  }
  function[Key::PARAMETERS] = tool.input_schema();
  return {{Key::TYPE, InputType::FUNCTION}, {Key::FUNCTION, std::move(function)}};
}

Json format_response_schema(const schema::ResponseSchema& response_schema) {
  // A copy of its own, because the rewriting below changes it in place and the caller's schema
  // must stay as it was.
  Json schema_json;
  if (const auto* record =
          std::get_if<std::shared_ptr<const schema::RecordClass>>(&response_schema)) {
    schema_json = (*record)->json_schema();
  } else {
    schema_json = std::get<Json>(response_schema);
  }
  // Strict mode wants every property listed as required, in the shared definitions as well as in
  // the root schema, so the definitions are rewritten here and the root after them.
  if (auto defs = schema_json.find(Key::DEFS); defs != schema_json.end() && defs->is_object()) {
    for (auto& [name, definition] : defs->items()) {
      internal::require_all_properties(definition);
    }
  }
  internal::require_all_properties(schema_json);
  Json title = schema_json.is_object() && schema_json.contains(Key::TITLE) ? schema_json[Key::TITLE]
                                                                           : Json();
  return {{Key::TYPE, InputType::JSON_SCHEMA},
          {Key::JSON_SCHEMA,
           {{Key::NAME, format_name(title)}, {Key::STRICT, true}, {Key::SCHEMA, schema_json}}}};
}

Json build_config(const std::vector<morv_core::Tool>& tools,
                  const std::optional<schema::ResponseSchema>& response_schema,
                  const schema::ThinkingConfig& thinking) {
  Json config = Json::object();
  if (!tools.empty()) {
    Json formatted = Json::array();
    for (const auto& tool : tools) {
      formatted.push_back(format_tool(tool));
    }
    config[Key::TOOLS] = std::move(formatted);
  }
  if (response_schema) {
    const auto* mapping = std::get_if<Json>(&*response_schema);
    // A null `mapping` pointer means the variant holds a record class, which always gives a
    // format. A JSON schema that is null or empty counts as no schema.
    if (mapping == nullptr || (!mapping->is_null() && !mapping->empty())) {
      config[Key::RESPONSE_FORMAT] = format_response_schema(*response_schema);
    }
  }
  // The extra arguments are written over what is already there, so they can replace the tools or
  // the response format. The effort comes last and wins over a reasoning effort among them. With
  // thinking disabled neither is sent.
  if (thinking.enabled) {
    if (thinking.kwargs.is_object()) {
      for (const auto& [name, value] : thinking.kwargs.items()) {
        config[name] = value;
      }
    }
    if (thinking.effort) {
      config[Key::REASONING_EFFORT] = *thinking.effort;
    }
  }
  return config;
}

platform::openai::ChatArguments build_arguments(const std::string& model, Json messages,
                                                bool stream, Json config) {
  if (stream) {
    // Indexing creates a null entry when there is none, so the one check below covers both absent
    // options and options of another kind. Other options the caller set are kept.
    Json& options = config[Key::STREAM_OPTIONS];
    if (!options.is_object()) {
      options = Json::object();
    }
    options[Key::INCLUDE_USAGE] = true;
  }
  // Built in place: a braced list would copy the messages out of it.
  platform::openai::ChatArguments arguments;
  arguments.reserve(3 + config.size());
  arguments.emplace_back("model", model);
  arguments.emplace_back("messages", std::move(messages));
  arguments.emplace_back("stream", stream);
  // `config` was taken by value, so its values can be moved out. Names are not compared with the
  // three added above.
  for (auto& [name, value] : config.items()) {
    arguments.emplace_back(name, std::move(value));
  }
  return arguments;
}

}  // namespace morv_inference::lm_invoker::internal::openai_chat_completions
