/*
 * Builds the request for the Anthropic Messages API: content blocks from message parts, tool
 * definitions, and the configuration with its beta names. A part converter may return null for a
 * part that must not be sent; `wire_message` skips those, and returns null itself when nothing is
 * left. `build_config` cannot always settle thinking, because its type may depend on the model. It
 * then marks it as pending, to be finished by `complete_thinking_kwargs` with the answer of
 * `adaptive_thinking_supported`.
 */
#include "morv_inference/lm_invoker/internal/anthropic/request.hpp"

#include <algorithm>

#include "morv_core/errors.hpp"
#include "morv_core/json_object.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/json_schema_rewrite.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/wire/anthropic.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"

namespace morv_inference::lm_invoker::internal::anthropic {

using morv_inference::internal::key;
using morv_inference::internal::optional_member;

namespace {

using morv_core::Json;
using wire::anthropic::InputType;
using wire::anthropic::Key;
using wire::anthropic::OutputType;

constexpr std::string_view kImage = "image";
constexpr std::string_view kDocument = "document";
constexpr std::string_view kPlainText = "text/plain";
constexpr std::string_view kLatest = "latest";
constexpr std::string_view kDirect = "direct";

// "image" for an image MIME type, "document" for any other; the MIME type
// must be exactly "major/minor".
std::string attachment_kind(const std::string& mime_type) {
  // "image/png" gives "image" and "application/pdf" gives "document", while "image" and "a/b/c"
  // throw.
  const auto slash = mime_type.find('/');
  if (slash == std::string::npos || mime_type.find('/', slash + 1) != std::string::npos) {
    throw morv_core::ValueError("Invalid MIME type " + morv_core::py_repr_str(mime_type) +
                                ": expected a type and a subtype separated by '/'.");
  }
  return mime_type.substr(0, slash) == kImage ? key(kImage) : key(kDocument);
}

// An argument for which `get_json` yields no value is left out of the mapping without an error.
Json kwargs_json(const morv_core::Kwargs& kwargs) {
  Json result = Json::object();
  for (const auto& name : kwargs.names()) {
    if (auto value = kwargs.get_json(name)) {
      result[name] = *value;
    }
  }
  return result;
}

// An empty text counts as blank, as `all_of` holds for an empty range. The range from tab to
// carriage return also covers newline, vertical tab and form feed; only ASCII whitespace is
// recognised.
bool is_blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

bool has_native_tool(const std::vector<schema::NativeTool>& tools, schema::NativeToolType type) {
  return std::any_of(tools.begin(), tools.end(),
                     [type](const schema::NativeTool& tool) { return tool.type == type; });
}

// A schema is unset in three ways: no value, a null or empty mapping, or a null record class.
bool schema_is_set(const std::optional<schema::ResponseSchema>& schema) {
  if (!schema) {
    return false;
  }
  if (const auto* mapping = std::get_if<Json>(&*schema)) {
    return !mapping->is_null() && !mapping->empty();
  }
  return std::get<std::shared_ptr<const schema::RecordClass>>(*schema) != nullptr;
}

// Checks a skill's arguments and builds its entry from type, id and version only; other arguments
// are not sent.
Json skill_entry(const Json& kwargs) {
  const Json type = kwargs.value(key(Key::TYPE), Json());
  const auto& valid = VALID_SKILL_TYPES();
  if (!type.is_string() || !valid.contains(type.get<std::string>())) {
    throw morv_core::ValueError(
        "Invalid skill type " + morv_core::py_repr(type) +
        ". Must be one of: ['anthropic', 'custom']. Use 'anthropic' for Anthropic-published "
        "skills or 'custom' for your own deployed skills.");
  }
  // The string test has to come first, because `get` throws the JSON library's own error for
  // another type.
  const Json skill_id = kwargs.value(key(Key::SKILL_ID), Json());
  if (!skill_id.is_string() || is_blank(skill_id.get<std::string>())) {
    throw morv_core::ValueError("Skill id must be a non-empty value for skill tools.");
  }
  Json version = kwargs.value(key(Key::VERSION), Json());
  // An absent, null or empty version means the latest one. Any other value is passed on as given,
  // without a check.
  if (version.is_null() || (version.is_string() && version.get<std::string>().empty())) {
    version = kLatest;
  }
  return Json{{key(Key::TYPE), type}, {key(Key::SKILL_ID), skill_id}, {key(Key::VERSION), version}};
}

}  // namespace

// The error text in `skill_entry` spells these names out by hand, so a new type has to be added in
// both places.
const std::set<std::string>& VALID_SKILL_TYPES() {
  static const std::set<std::string> types = {"anthropic", "custom"};
  return types;
}

// Without a system text the result is an empty mapping, so the request carries no system key
// instead of an empty one.
Json system_config(const std::optional<std::string>& system_text) {
  if (!system_text || system_text->empty()) {
    return Json::object();
  }
  return morv_core::json_object({{Key::SYSTEM, *system_text}});
}

Json parse_text(const std::string& text) {
  return morv_core::json_object({{Key::TYPE, InputType::TEXT}, {Key::TEXT, text}});
}

// Picks the source form: a file id for an uploaded attachment, then plain text, then base64. The
// MIME type is checked before that, so a malformed one throws even for an uploaded file.
Json parse_attachment(const schema::attachment::Attachment& attachment) {
  const std::string kind = attachment_kind(attachment.mime_type);
  // This test must come before the one for plain text: an uploaded text file is sent by its id,
  // not by its content.
  if (const auto* uploaded =
          dynamic_cast<const schema::attachment::UploadedAttachment*>(&attachment)) {
    return Json{
        {key(Key::TYPE), kind},
        {key(Key::SOURCE), {{key(Key::TYPE), InputType::FILE}, {key(Key::FILE_ID), uploaded->id}}}};
  }
  // The API takes plain text only as a text source; base64 is for PDFs.
  if (attachment.mime_type == kPlainText) {
    return Json{{key(Key::TYPE), kind},
                {key(Key::SOURCE),
                 {{key(Key::TYPE), InputType::TEXT},
                  {key(Key::MEDIA_TYPE), attachment.mime_type},
                  {key(Key::DATA), attachment.data}}}};
  }
  return Json{{key(Key::TYPE), kind},
              {key(Key::SOURCE),
               {{key(Key::TYPE), InputType::BASE64},
                {key(Key::MEDIA_TYPE), attachment.mime_type},
                {key(Key::DATA), attachment.to_base64()}}}};
}

// Whether it is an image or a document is decided by the attachment's MIME type, not by the URL's
// ending.
Json parse_url_attachment(const schema::attachment::URLAttachment& attachment) {
  const std::string kind = attachment_kind(attachment.mime_type);
  return Json{{key(Key::TYPE), kind},
              {key(Key::SOURCE),
               {{key(Key::TYPE), InputType::URL}, {key(Key::URL), attachment.url.value_or("")}}}};
}

Json parse_tool_call(const schema::ToolCall& tool_call) {
  return Json{{key(Key::TYPE), InputType::TOOL_USE},
              {key(Key::ID), tool_call.id},
              {key(Key::NAME), tool_call.name},
              {key(Key::INPUT), tool_call.args}};
}

// The id sent here must equal the one `parse_tool_call` sent for the call, since the API pairs a
// result with its call by it.
Json parse_tool_result(const schema::ToolResult& tool_result) {
  return Json{{key(Key::TYPE), InputType::TOOL_RESULT},
              {key(Key::TOOL_USE_ID), tool_result.id},
              {key(Key::CONTENT), tool_result.output}};
}

// Takes back what `read_thinking` and `read_redacted_thinking` stored, with the signature or the
// opaque data in `data`. Null means that the part is to be left out.
Json parse_thinking(const schema::Thinking& thinking) {
  // The service verifies what it gets back: reasoning it did not sign (or
  // another provider's) would fail the whole request, so it stays out.
  if (thinking.type == OutputType::THINKING && !thinking.data.empty()) {
    return Json{{key(Key::TYPE), InputType::THINKING},
                {key(Key::THINKING), thinking.thinking},
                {key(Key::SIGNATURE), thinking.data}};
  }
  if (thinking.type == OutputType::REDACTED_THINKING && !thinking.data.empty()) {
    return Json{{key(Key::TYPE), InputType::REDACTED_THINKING}, {key(Key::DATA), thinking.data}};
  }
  return Json();
}

// Returns null when no part remains, for example for a null part and an empty text, so the caller
// has to check before adding the message to the request.
Json wire_message(schema::MessageRole role, Json parts) {
  Json content = Json::array();
  for (auto& part : parts) {
    if (part.is_null()) {
      continue;
    }
    // "text content blocks must be non-empty": the service refuses them.
    if (!part.is_object()) {
      (void)part.value(key(Key::TYPE), Json());  // the JSON library's error for a non-object
    }
    const Json& type = optional_member(part, Key::TYPE);
    const Json& text = optional_member(part, Key::TEXT);
    // Both string tests guard the `get_ref` calls, which throw for another type. Only empty text
    // is dropped; a text of spaces passes.
    if (type.is_string() && type.get_ref<const std::string&>() == InputType::TEXT &&
        text.is_string() && text.get_ref<const std::string&>().empty()) {
      continue;
    }
    // The part is moved away here, so `type` and `text` must not be read after this line.
    content.push_back(std::move(part));
  }
  if (content.empty()) {
    return Json();
  }
  return morv_core::json_object(
      {{Key::ROLE, morv_core::to_string(role)}, {Key::CONTENT, std::move(content)}});
}

// Also shapes the tool that stands for a response schema, so a change here alters structured
// output as well.
Json format_tool(const morv_core::Tool& tool) {
  Json definition = {{key(Key::NAME), tool.name()}};
  // A missing description is left out: the API takes no null there.
  if (tool.description()) {
    definition[key(Key::DESCRIPTION)] = *tool.description();
  }
  definition[key(Key::INPUT_SCHEMA)] = tool.input_schema();
  return definition;
}

Json format_native_tool(const schema::NativeTool& tool) {
  Json kwargs = kwargs_json(tool.kwargs);
  switch (tool.type) {
    case schema::NativeToolType::kSkill:
      return skill_entry(kwargs);
    case schema::NativeToolType::kCodeInterpreter: {
      Json definition = {{key(Key::TYPE), InputType::CODE_EXECUTION_TOOL_TYPE},
                         {key(Key::NAME), InputType::CODE_EXECUTION}};
      // The caller's arguments are merged last and win, so they can replace even the default type
      // and name.
      definition.update(kwargs);
      return definition;
    }
    case schema::NativeToolType::kWebSearch: {
      Json definition = {{key(Key::TYPE), InputType::WEB_SEARCH_TOOL_TYPE},
                         {key(Key::NAME), InputType::WEB_SEARCH}};
      definition.update(kwargs);
      // The default is added only when the caller did not name the key; an explicit value, even
      // null, stays.
      if (!kwargs.contains(key(Key::ALLOWED_CALLERS))) {
        definition[key(Key::ALLOWED_CALLERS)] = Json::array({kDirect});
      }
      return definition;
    }
    default:
      throw morv_core::ValueError("Unsupported native tool type: " +
                                  std::string(morv_core::to_string(tool.type)));
  }
}

// Throws before building anything when the arguments conflict. The returned `native_tools` can be
// longer than the list passed in, so later steps should use the returned one.
BuiltConfig build_config(const std::vector<morv_core::Tool>& tools,
                         const std::vector<schema::NativeTool>& native_tools,
                         const std::optional<schema::ResponseSchema>& response_schema,
                         const schema::ThinkingConfig& thinking) {
  const bool has_schema = schema_is_set(response_schema);
  // A schema is sent as the one tool the model is forced to call, which leaves no place for other
  // tools; the API also refuses a forced tool together with thinking.
  if (has_schema && (!tools.empty() || !native_tools.empty() || thinking.enabled)) {
    throw morv_core::ValueError(
        "The `response_schema` parameter is not compatible with `tools` or `thinking`.");
  }
  BuiltConfig built;
  built.native_tools = native_tools;
  Json betas = Json::array({InputType::FILES_API_BETA_HEADER});
  // Skills run in the code-execution container, so they need that tool. A list with only a skill
  // becomes the skill plus a code interpreter; one that already has an interpreter gets no second.
  if (has_native_tool(native_tools, schema::NativeToolType::kSkill) &&
      !has_native_tool(native_tools, schema::NativeToolType::kCodeInterpreter)) {
    built.native_tools.push_back(schema::NativeTool::code_interpreter());
  }
  Json definitions = Json::array();
  for (const auto& tool : tools) {
    definitions.push_back(format_tool(tool));
  }
  Json skills = Json::array();
  // Skills belong under the container and all other native tools among the tool definitions, hence
  // two passes over the extended list.
  for (const auto& tool : built.native_tools) {
    if (tool.type == schema::NativeToolType::kSkill) {
      skills.push_back(format_native_tool(tool));
    }
  }
  for (const auto& tool : built.native_tools) {
    if (tool.type != schema::NativeToolType::kSkill) {
      definitions.push_back(format_native_tool(tool));
    }
  }
  Json& config = built.config;
  if (!skills.empty()) {
    config[key(Key::CONTAINER)] = {{key(Key::SKILLS), std::move(skills)}};
    betas.push_back(InputType::SKILLS_BETA_HEADER);
  }
  if (!definitions.empty()) {
    config[key(Key::TOOLS)] = std::move(definitions);
  }
  if (has_schema) {
    // No definitions exist at this point, as the check above ruled out tools, so nothing is
    // overwritten. The answer returns as a tool call, which `read_tool_call` turns into structured
    // output.
    morv_core::Tool schema_tool = internal::response_schema_tool(*response_schema);
    config[key(Key::TOOLS)] = Json::array({format_tool(schema_tool)});
    config[key(Key::TOOL_CHOICE)] = {{key(Key::TYPE), InputType::TOOL},
                                     {key(Key::NAME), schema_tool.name()}};
  }
  if (thinking.enabled) {
    built.thinking_kwargs = thinking.kwargs.is_object() ? thinking.kwargs : Json::object();
    if (built.thinking_kwargs.contains(key(Key::TYPE))) {
      // The adaptive answer only matters when the type is absent.
      built.thinking_kwargs = complete_thinking_kwargs(std::move(built.thinking_kwargs), false);
    } else {
      // The right type depends on the model, which is not known here. The entry stored below then
      // still lacks its type and must be completed before the request is sent.
      built.thinking_pending = true;
    }
    config[key(Key::THINKING)] = built.thinking_kwargs;
    // The effort has its own place outside the thinking entry, and is sent only while thinking is
    // enabled.
    if (thinking.effort) {
      config[key(Key::OUTPUT_CONFIG)] = {{key(Key::EFFORT), *thinking.effort}};
    }
  }
  // Looks at the extended list, so an interpreter added for a skill gets its beta name too. A lone
  // skill ends with three: files, skills and code execution.
  if (has_native_tool(built.native_tools, schema::NativeToolType::kCodeInterpreter)) {
    betas.push_back(InputType::CODE_EXECUTION_BETA_HEADER);
  }
  config[key(Key::BETAS)] = std::move(betas);
  return built;
}

// An empty mapping becomes enabled thinking with the default budget, or adaptive thinking with a
// summarized display when `adaptive` is true. A type already given wins over `adaptive`, and one
// that is neither of the two passes unchanged. Running it again on its own result changes nothing.
Json complete_thinking_kwargs(Json kwargs, bool adaptive) {
  if (!kwargs.is_object()) {
    kwargs = Json::object();
  }
  if (!kwargs.contains(key(Key::TYPE))) {
    kwargs[key(Key::TYPE)] = adaptive ? InputType::ADAPTIVE : InputType::ENABLED;
  }
  const Json& type = kwargs[key(Key::TYPE)];
  if (type == InputType::ENABLED) {
    if (!kwargs.contains(key(Key::BUDGET_TOKENS))) {
      kwargs[key(Key::BUDGET_TOKENS)] = DEFAULT_THINKING_BUDGET;
    }
    // The default equals the lower limit and passes, so this rejects only a budget the caller
    // gave: one below the limit or one that is not a number, null included.
    const Json& budget = kwargs[key(Key::BUDGET_TOKENS)];
    if (!budget.is_number() || budget.get<double>() < DEFAULT_THINKING_BUDGET) {
      throw morv_core::ValueError(
          "The thinking `budget_tokens` must be greater than or equal to 1024.");
    }
  } else if (type == InputType::ADAPTIVE) {
    if (!kwargs.contains(key(Key::DISPLAY))) {
      kwargs[key(Key::DISPLAY)] = InputType::SUMMARIZED;
    }
  }
  return kwargs;
}

// Follows capabilities, thinking, types, adaptive and supported down the model information. A
// missing step throws, naming that step, so incomplete information is not mistaken for "not
// supported"; a last value that is not a boolean reads as false.
bool adaptive_thinking_supported(const Json& model) {
  using wire::anthropic::Field;
  const Json* node = &model;
  for (std::string_view step : {Field::CAPABILITIES, std::string_view(Key::THINKING), Field::TYPES,
                                std::string_view(InputType::ADAPTIVE), Field::SUPPORTED}) {
    // The object test also stops the walk when a value in the middle is a plain one, such as a
    // boolean where a mapping is expected.
    if (!node->is_object() || !node->contains(step)) {
      throw morv_core::ValueError("The model information has no '" + std::string(step) + "'.");
    }
    node = &(*node)[key(step)];
  }
  return node->is_boolean() && node->get<bool>();
}

}  // namespace morv_inference::lm_invoker::internal::anthropic
