/*
 * Builds the two halves of a Google request as JSON. On the message side, each content becomes one
 * part, and `wire_content` gathers a message's parts under its role and filters them. On the
 * configuration side, `build_config` merges the deprecated arguments into a copy of the native
 * tools, validates that merged list, and only then formats it. The two halves share no state, and
 * apart from logging and one regex compiled on first use, the functions work on their arguments
 * alone.
 */
#include "morv_inference/lm_invoker/internal/google/request.hpp"

#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json_object.hpp"
#include "morv_core/regex.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/wire/google.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "morv_inference/schema/model_id.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::lm_invoker::internal::google {

using morv_inference::internal::key;

namespace {

using morv_core::Json;
using wire::google::Field;
using wire::google::InputType;
using wire::google::Key;

constexpr std::string_view kImageGenerationWarning =
    "Starting from v0.7, `NativeTool.image_generation()` must be passed to the `tools` parameter "
    "to enable image generation.";
constexpr std::string_view kDataStoresWarning =
    "The `data_stores` parameter and the `set_data_stores` method are deprecated and will be "
    "removed in v0.7. Please pass the `NativeTool.data_store()` to the `tools` parameter instead.";

// An empty type is left out rather than sent as "", so the part then holds the URI alone.
Json file_data(const std::string& uri, const std::string& mime_type) {
  Json data = {{key(Field::FILE_URI), uri}};
  if (!mime_type.empty())
    data[key(Field::MIME_TYPE)] = mime_type;
  return {{key(Field::FILE_DATA), std::move(data)}};
}

bool has_kind(const std::vector<schema::NativeTool>& tools, schema::NativeToolType type) {
  for (const auto& tool : tools) {
    if (tool.type == type)
      return true;
  }
  return false;
}

// Anything but an object becomes {}, so the tool's field is still written: a code interpreter
// without options gives its key with {} as the value, and the key's presence is what turns the
// tool on.
Json kwargs_json(const schema::NativeTool& tool) {
  Json json = tool.kwargs.to_json();
  return json.is_object() ? json : Json::object();
}

// The caller's kwargs go in first and the typed settings after them, so `effort` wins over a level
// given in kwargs, and thoughts are included even where kwargs say false.
Json thinking_config(const schema::ThinkingConfig& thinking) {
  Json arguments = thinking.kwargs.is_object() ? thinking.kwargs : Json::object();
  if (thinking.effort)
    arguments[key(Key::THINKING_LEVEL)] = *thinking.effort;
  arguments[key(Key::INCLUDE_THOUGHTS)] = true;
  return arguments;
}

// `native` has to be the merged list, not `inputs.native_tools`: a deprecated argument then meets
// the same checks as the tool it stands for. For example, a response schema with no tools but a
// non-empty `data_stores` is refused, because the merged list holds a data store. The `tools` and
// `response_schema` pointers must not be null.
void validate_config(const ConfigInputs& inputs, const std::vector<schema::NativeTool>& native) {
  if (schema_is_set(*inputs.response_schema) && (!inputs.tools->empty() || !native.empty()))
    throw morv_core::ValueError("The `response_schema` parameter is not compatible with `tools`.");
  for (const auto& tool : native) {
    if (tool.type != schema::NativeToolType::kDataStore)
      continue;
    const auto* stores = tool.data_stores();
    if (stores == nullptr)
      continue;
    for (const auto& store : *stores) {
      if (store.provider != morv_core::to_string(schema::ModelProvider::kGoogle)) {
        throw morv_core::ValueError(
            "`GoogleLMInvoker` only supports data stores with provider type `google`.");
      }
    }
  }
  if (has_kind(native, schema::NativeToolType::kImageGeneration) &&
      inputs.model_name.find("-image") == std::string::npos) {
    throw morv_core::ValueError("The model '" + inputs.model_name +
                                "' does not support image generation.");
  }
}

}  // namespace

bool is_youtube_url(std::string_view url) {
  static const morv_core::Regex kYoutube(
      R"(^(?:https?://)?(?:www\.|m\.)?(?:youtube\.com|youtu\.be)(?:/.*)?$)", morv_core::IGNORECASE);
  return kYoutube.match(url).has_value();
}

Json system_config(const std::optional<std::string>& system_text) {
  if (!system_text || system_text->empty())
    return Json::object();
  return morv_core::json_object({{Key::SYSTEM_INSTRUCTION, *system_text}});
}

Json parse_text(const std::string& text) {
  return morv_core::json_object({{Key::TEXT, text}});
}

// Goes out as ordinary text with nothing marking it as a thought, so `wire_content` drops empty
// thinking as it does any empty text.
Json parse_thinking(const schema::Thinking& thinking) {
  return parse_text(thinking.thinking);
}

Json parse_tool_call(const schema::ToolCall& tool_call) {
  Json part = {{key(Field::FUNCTION_CALL_INPUT),
                {{key(Key::NAME), tool_call.name}, {key(Field::ARGS), tool_call.args}}}};
  // The signature is raw bytes, which a JSON string cannot carry as they are. It sits beside the
  // function call in the part, and the field is absent when the call has none.
  if (tool_call.data)
    part[key(Field::THOUGHT_SIGNATURE_INPUT)] = morv_core::base64_encode(*tool_call.data);
  return part;
}

// The id is written as the name, so it has to hold the function's name for the service to pair the
// result with its call. The output is wrapped under a content key because the response field takes
// an object, not a bare string.
Json parse_tool_result(const schema::ToolResult& tool_result) {
  return {{key(Field::FUNCTION_RESPONSE),
           {{key(Key::NAME), tool_result.id},
            {key(Field::RESPONSE), {{key(Key::CONTENT), tool_result.output}}}}}};
}

Json parse_url_attachment(const schema::attachment::URLAttachment& attachment) {
  return file_data(attachment.url.value_or(std::string()), attachment.mime_type);
}

// The order of the cases matters. A YouTube URL is tested first, so it is sent as a link with the
// default type even on an uploaded attachment. An uploaded attachment is sent by reference, and
// everything else inline, including an attachment with some other URL.
Json parse_attachment(const schema::attachment::Attachment& attachment,
                      const morv_core::Logger& logger) {
  if (attachment.url && !attachment.url->empty() && is_youtube_url(*attachment.url)) {
    if (attachment.mime_type != YOUTUBE_DEFAULT_MIME_TYPE) {
      logger.debug("YouTube URL attachment has mime_type '" + attachment.mime_type + "' but '" +
                   std::string(YOUTUBE_DEFAULT_MIME_TYPE) + "' is required; using the default.");
    }
    return file_data(*attachment.url, std::string(YOUTUBE_DEFAULT_MIME_TYPE));
  }
  if (dynamic_cast<const schema::attachment::UploadedAttachment*>(&attachment) != nullptr)
    return file_data(attachment.url.value_or(std::string()), attachment.mime_type);
  // Unlike `file_data`, the type is written here even when it is empty.
  return {{key(Field::INLINE_DATA_INPUT),
           {{key(Field::MIME_TYPE), attachment.mime_type},
            {key(Field::DATA), morv_core::base64_encode(attachment.data)}}}};
}

// Takes the parts by value and moves the kept ones out. `append_google_text_content` in
// request_text.cpp writes the same shape by hand, so a change to the filtering or the roles must
// be made in both.
Json wire_content(schema::MessageRole role, Json parts) {
  Json kept = Json::array();
  for (auto& part : parts) {
    auto text = part.find(Key::TEXT);
    // The size test keeps a part that carries another field beside its empty text. From [{"text":
    // ""}, {"text": "Hi"}] only the second is left.
    if (part.size() == 1 && text != part.end() && text->is_string() &&
        text->get_ref<const std::string&>().empty())
      continue;
    kept.push_back(std::move(part));
  }
  // Null tells `Translator::wire_messages` to add no message at all.
  if (kept.empty())
    return nullptr;
  // Every role other than user is sent as the model's.
  const std::string_view wire_role =
      role == schema::MessageRole::kUser ? InputType::USER : InputType::MODEL;
  return morv_core::json_object({{Field::ROLE, wire_role}, {Field::PARTS, std::move(kept)}});
}

// A tool without a description keeps the key, with null as its value.
Json format_tool(const morv_core::Tool& tool) {
  return {{key(Key::NAME), tool.name()},
          {key(Field::DESCRIPTION), tool.description() ? Json(*tool.description()) : Json()},
          {key(Field::PARAMETERS_JSON_SCHEMA), tool.input_schema()}};
}

Json format_native_tool(const schema::NativeTool& tool) {
  switch (tool.type) {
    case schema::NativeToolType::kCodeInterpreter:
      return {{key(Key::CODE_EXECUTION), kwargs_json(tool)}};
    case schema::NativeToolType::kWebSearch:
      return {{key(Key::GOOGLE_SEARCH), kwargs_json(tool)}};
    case schema::NativeToolType::kDataStore: {
      Json names = Json::array();
      if (const auto* stores = tool.data_stores()) {
        for (const auto& store : *stores)
          names.push_back(store.id);
      }
      // The store names go in before the extra parameters are merged, and a repeated name throws
      // instead of replacing them. Extra parameters that are not an object are ignored.
      Json search = {{key(Field::FILE_SEARCH_STORE_NAMES), std::move(names)}};
      std::optional<Json> extra = tool.kwargs.get_json(Key::EXTRA_PARAMS);
      if (extra && extra->is_object()) {
        for (const auto& [name, value] : extra->items()) {
          if (name == Field::FILE_SEARCH_STORE_NAMES) {
            throw morv_core::TypeError(
                "FileSearch got multiple values for keyword argument 'file_search_store_names'");
          }
          search[name] = value;
        }
      }
      return {{key(Key::FILE_SEARCH), std::move(search)}};
    }
    // Image generation lands here: it adds no field to the tool and is reported through
    // `BuiltConfig::image_generation` instead.
    default:
      return Json::object();
  }
}

// A JSON schema is passed on as it is, and a record class supplies its own. The MIME type goes
// with it because the service applies a schema only to a matching output format.
Json format_response_schema(const schema::ResponseSchema& response_schema) {
  Json schema =
      std::holds_alternative<Json>(response_schema)
          ? std::get<Json>(response_schema)
          : std::get<std::shared_ptr<const schema::RecordClass>>(response_schema)->json_schema();
  return {{key(Key::RESPONSE_SCHEMA), std::move(schema)},
          {key(Key::RESPONSE_MIME_TYPE), InputType::APPLICATION_JSON}};
}

BuiltConfig build_config(const ConfigInputs& inputs, const morv_core::Logger& logger) {
  BuiltConfig built;
  // A copy, since the deprecated arguments may append to it and the caller's list must stay
  // unchanged.
  built.native_tools = *inputs.native_tools;
  if (inputs.image_generation_model &&
      !has_kind(built.native_tools, schema::NativeToolType::kImageGeneration)) {
    logger.warning(kImageGenerationWarning);
    built.native_tools.push_back(schema::NativeTool::image_generation());
  }
  if (!inputs.data_stores->empty()) {
    logger.warning(kDataStoresWarning);
    // An explicit data store tool wins: `data_stores` is then only warned about and its stores are
    // not added.
    if (!has_kind(built.native_tools, schema::NativeToolType::kDataStore))
      built.native_tools.push_back(schema::NativeTool::data_store(*inputs.data_stores));
  }
  validate_config(inputs, built.native_tools);

  // Function declarations and native tools share this one object, each under its own field name.
  Json tool = Json::object();
  if (!inputs.tools->empty()) {
    Json declarations = Json::array();
    for (const auto& function : *inputs.tools)
      declarations.push_back(format_tool(function));
    tool[key(Key::FUNCTION_DECLARATIONS)] = std::move(declarations);
  }
  for (const auto& native : built.native_tools) {
    // Held in a local because `items()` refers to the object it is called on; iterating over a
    // temporary would leave that reference dangling.
    const Json fields = format_native_tool(native);
    for (const auto& [name, value] : fields.items())
      tool[name] = value;
  }
  // With image generation as the only tool, the object is still empty here and no tools key is
  // sent.
  if (!tool.empty())
    built.config[key(Key::TOOLS)] = Json::array({std::move(tool)});
  if (schema_is_set(*inputs.response_schema)) {
    const Json fields = format_response_schema(**inputs.response_schema);
    for (const auto& [name, value] : fields.items())
      built.config[name] = value;
  }
  if (inputs.thinking->enabled)
    built.config[key(Key::THINKING_CONFIG)] = thinking_config(*inputs.thinking);
  // Read from the merged list, so a model that asks for images the deprecated way counts too.
  built.image_generation = has_kind(built.native_tools, schema::NativeToolType::kImageGeneration);
  return built;
}

}  // namespace morv_inference::lm_invoker::internal::google
