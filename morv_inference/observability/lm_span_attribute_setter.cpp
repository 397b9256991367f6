/*
 * Turns the messages, tools and results of a model call into JSON and records them as attributes
 * on a tracing span. Each content setter first consults the capture flags of the trace context,
 * then formats its parts one at a time, and hands the survivors to `set_content_attribute`, which
 * writes one JSON string. A part that fails to format or exceeds the size limit is logged and
 * dropped, so tracing does not fail the model call, while cancellation is rethrown. Usage and
 * response metadata take a simpler path and are written as plain span values without consulting
 * the flags.
 */
#include "morv_inference/observability/lm_span_attribute_setter.hpp"

#include <exception>

#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/observability/schema.hpp"
#include "morv_inference/observability/tracing.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"

namespace morv_inference::observability {
namespace {

using morv_core::Json;
using schema::LMOutputType;

constexpr std::string_view kSizeLimitMessage =
    "Serialized trace content exceeds the configured attribute size limit.";

// Holding the list in a function-local static makes it ready on first call, whatever the order in
// which translation units initialize.
const std::vector<std::string_view>& modality_prefixes() {
  static const std::vector<std::string_view> prefixes = {OutputType::IMAGE, OutputType::AUDIO,
                                                         OutputType::VIDEO};
  return prefixes;
}

using morv_inference::internal::key;

// The text of the exception being handled.
std::string current_error_text() {
  // The bare `throw` rethrows the exception being handled to recover its type, so this may run
  // only inside a catch block; with no active exception it would call `std::terminate`.
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

// An item stores its type as a string, so the enum value is converted to its string form for the
// comparison.
bool is_type(const schema::LMOutputItem& item, LMOutputType type) {
  return item.type == morv_core::to_string(type);
}

Json format_tool_call(const schema::ToolCall& tool_call) {
  return Json{{key(Key::TYPE), OutputType::TOOL_CALL},
              {key(Key::ID), tool_call.id},
              {key(Key::NAME), tool_call.name},
              {key(Key::ARGUMENTS), tool_call.args}};
}

Json format_tool_result(const schema::ToolResult& tool_result) {
  return Json{{key(Key::TYPE), OutputType::TOOL_CALL_RESPONSE},
              {key(Key::ID), tool_result.id},
              {key(Key::RESPONSE), tool_result.output}};
}

Json format_attachment(const schema::attachment::Attachment& attachment) {
  const std::string_view mime_type = attachment.mime_type;
  // Without a slash `find` returns `npos` and the whole string becomes the prefix; an empty MIME
  // type gives an empty prefix. Both normally end as the document modality, as does
  // "application/pdf", while "image/png" gives "image" to compare with the list.
  const std::string_view prefix = mime_type.substr(0, mime_type.find('/'));
  std::string_view modality = OutputType::DOCUMENT;
  for (std::string_view specific : modality_prefixes()) {
    if (prefix == specific) {
      modality = specific;
    }
  }
  Json part;
  // Uploaded before URL before inline, so no stored or remote file is encoded.
  if (const auto* uploaded =
          dynamic_cast<const schema::attachment::UploadedAttachment*>(&attachment)) {
    // Only the identifier is recorded for an uploaded file, which keeps the content out of the
    // trace.
    part = Json{{key(Key::TYPE), OutputType::FILE}, {key(Key::FILE_ID), uploaded->id}};
  } else if (dynamic_cast<const schema::attachment::URLAttachment*>(&attachment) != nullptr) {
    part = Json{{key(Key::TYPE), OutputType::URI},
                {key(Key::URI), attachment.url.value_or(std::string())}};
  } else {
    // Base64 makes the bytes valid JSON text but grows them by about a third: 300 bytes become 400
    // characters, which count toward the attribute size limit.
    part = Json{{key(Key::TYPE), OutputType::BLOB},
                {key(Key::CONTENT), morv_core::base64_encode(attachment.data)}};
  }
  part[key(Key::MODALITY)] = modality;
  if (!mime_type.empty()) {
    part[key(Key::MIME_TYPE)] = mime_type;
  }
  return part;
}

Json format_code_exec_result(const schema::CodeExecResult& result) {
  Json output = Json::array();
  for (const schema::CodeExecOutput& element : result.output) {
    if (const auto* text = std::get_if<std::string>(&element)) {
      output.push_back(*text);
    } else {
      // Any output that is not text is replaced by a fixed placeholder, so generated files keep
      // their position in the list without their bytes being recorded.
      output.push_back(OutputType::ATTACHMENT_PLACEHOLDER);
    }
  }
  return Json{{key(Key::TYPE), OutputType::CODE_EXEC_RESULT},
              {key(Key::ID), result.id},
              {key(Key::CODE), result.code},
              {key(Key::OUTPUT), std::move(output)}};
}

Json format_generic_part(std::string_view type, Json dump) {
  // Assigning by key to an array, string or number would make the JSON library throw its own
  // error, so a non-object is refused first with a clear one.
  if (!dump.is_object()) {
    throw morv_core::TypeError("record dump is not a mapping");
  }
  // Assigning keeps an existing "type" where it stands, else appends it.
  dump[key(Key::TYPE)] = type;
  return dump;
}

// Returns none both when the matching capture flag is off and when the item is of a kind not
// handled here. Tool results are among the latter: `format_input_message` gathers them separately
// under another role.
std::optional<Json> format_input_item(const schema::MessageContent& item,
                                      const LMTraceContentConfig& config) {
  if (const auto* text = std::get_if<std::string>(&item); text && config.input_text) {
    return Json{{key(Key::TYPE), OutputType::TEXT}, {key(Key::CONTENT), *text}};
  }
  if (const auto* call = std::get_if<schema::ToolCall>(&item); call && config.input_tool_calls) {
    return format_tool_call(*call);
  }
  if (const auto* attachment = std::get_if<schema::AttachmentPtr>(&item);
      attachment && *attachment && config.input_attachments) {
    return format_attachment(**attachment);
  }
  return std::nullopt;
}

// Supplies the label for skip warnings. It names only the kind of content, so the log line does
// not repeat the user's text.
std::string content_class_name(const schema::MessageContent& content) {
  return std::visit(
      [](const auto& held) -> std::string {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return "str";
        } else if constexpr (std::is_same_v<T, schema::AttachmentPtr>) {
          // The label is computed while another error is being handled, so a null pointer must not
          // be dereferenced here.
          return held ? std::string(held->class_name()) : "Attachment";
        } else if constexpr (std::is_same_v<T, schema::ToolCall>) {
          return "ToolCall";
        } else if constexpr (std::is_same_v<T, schema::ToolResult>) {
          return "ToolResult";
        } else {
          return "Thinking";
        }
      },
      content);
}

bool holds_system_message(const std::vector<schema::Message>& messages) {
  for (const schema::Message& message : messages) {
    if (message.role == schema::MessageRole::kSystem) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Binds to the function's static vector instead of copying it, so both names refer to the same
// list.
const std::vector<std::string_view>& SPECIFIC_MODALITY_PREFIXES = modality_prefixes();

LMSpanAttributeSetter::LMSpanAttributeSetter(morv_core::Logger logger)
    : logger_(std::move(logger)) {}

// Returns compact JSON text or throws: on excessive nesting, on text that can't be encoded, or on
// size. The callers that only test a part discard the text and rely on the exception.
std::string LMSpanAttributeSetter::serialize_json(const Json& content,
                                                  std::optional<std::int64_t> max_attribute_bytes) {
  // Model-made values (tool arguments, structured output) may nest deeply;
  // refuse them before the recursive writer runs.
  morv_core::check_json_depth(content);
  std::string text;
  try {
    // Strict handling throws on invalid UTF-8 instead of replacing it. Non-ASCII characters stay
    // unescaped, so "é" counts as two bytes toward the limit rather than the six of an escape.
    text = content.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::type_error& error) {
    throw morv_core::TypeError(error.what());
  }
  // The limit is inclusive: with a limit of 100, a text of 100 bytes passes and one of 101 throws.
  // Without a limit any size passes.
  if (max_attribute_bytes && static_cast<std::int64_t>(text.size()) > *max_attribute_bytes) {
    throw morv_core::ValueError(std::string(kSizeLimitMessage));
  }
  return text;
}

// The final step for all content attributes. The size limit applies again to the joined list, so
// parts that passed singly can still fail together: with a limit of 100, two 60-byte elements make
// 123 bytes with brackets and comma, and the whole attribute is left out.
void LMSpanAttributeSetter::set_content_attribute(platform::otel::Span& span,
                                                  std::string_view attribute,
                                                  const LMTraceContentConfig& config,
                                                  const std::vector<Json>& content) const {
  // With nothing to record the attribute stays absent rather than being written as an empty list.
  if (content.empty()) {
    return;
  }
  try {
    Json list = Json::array();
    for (const Json& element : content) {
      list.push_back(element);
    }
    span.set_attribute(attribute, serialize_json(list, config.max_attribute_bytes));
  } catch (...) {
    // Cancellation has to reach the caller; swallowing it here would let a cancelled operation
    // carry on.
    if (morv_core::is_cancellation(std::current_exception())) {
      throw;
    }
    logger_.exception("Failed to serialize optional LM trace content for " +
                      std::string(attribute) + ".");
  }
}

void LMSpanAttributeSetter::set_system_instructions(
    platform::otel::Span& span, const LMTraceContext& trace_context,
    const std::vector<schema::Message>& messages) const {
  const LMTraceContentConfig& config = trace_context.trace_config();
  const auto& instruction = trace_context.system_instruction();
  // The instruction comes from the trace context, not from the messages, and is skipped when the
  // flag is off or when it is missing or empty.
  if (!config.system_instructions || !instruction || instruction->empty()) {
    return;
  }
  // A system message still in the list is recorded with the input messages.
  if (holds_system_message(messages)) {
    return;
  }
  set_content_attribute(
      span, SpanAttribute::SYSTEM_INSTRUCTIONS, config,
      {Json{{key(Key::TYPE), OutputType::TEXT}, {key(Key::CONTENT), *instruction}}});
}

void LMSpanAttributeSetter::set_tool_definitions(platform::otel::Span& span,
                                                 const LMTraceContext& trace_context,
                                                 const std::vector<schema::LMTool>& tools) const {
  const LMTraceContentConfig& config = trace_context.trace_config();
  if (!config.tool_definitions) {
    return;
  }
  std::vector<Json> definitions;
  for (const schema::LMTool& tool : tools) {
    // Set before the `try` so the catch block can name the tool; it stays generic until a better
    // name is known.
    std::string label(InputType::TOOL);
    try {
      Json definition;
      if (const auto* function = std::get_if<morv_core::Tool>(&tool)) {
        // An unnamed function tool keeps the generic label in the warning, though its definition
        // still records the empty name.
        if (!function->name().empty()) {
          label = function->name();
        }
        definition = Json{{key(Key::TYPE), InputType::FUNCTION},
                          {key(Key::NAME), function->name()},
                          {key(Key::PARAMETERS), function->input_schema()}};
        // The description key is left out when the tool has none, rather than written as null.
        if (function->description()) {
          definition[key(Key::DESCRIPTION)] = *function->description();
        }
      } else if (const auto* native = std::get_if<schema::NativeTool>(&tool)) {
        const std::string type(morv_core::to_string(native->type));
        label = type;
        // Only the kind: a native tool's options may hold server addresses
        // and credentials.
        definition = Json{{key(Key::TYPE), type}, {key(Key::NAME), type}};
      } else {
        throw morv_core::TypeError("tool is neither a function tool nor a native tool");
      }
      // Run only for its checks, with the text discarded: one oversized or malformed schema then
      // costs just that tool instead of failing the whole list in `set_content_attribute`.
      serialize_json(definition, config.max_attribute_bytes);
      definitions.push_back(std::move(definition));
    } catch (...) {
      if (morv_core::is_cancellation(std::current_exception())) {
        throw;
      }
      logger_.warning("Skipping tool definition " + morv_core::py_repr_str(label) + ": " +
                      current_error_text());
    }
  }
  set_content_attribute(span, SpanAttribute::TOOL_DEFINITIONS, config, definitions);
}

void LMSpanAttributeSetter::set_tool_definitions(
    platform::otel::Span& span, const LMTraceContext& trace_context,
    const std::vector<morv_core::Tool>& tools,
    const std::vector<schema::NativeTool>& native_tools) const {
  // Checked here as well as in the overload below, so that no tool is copied when capture is off.
  if (!trace_context.trace_config().tool_definitions) {
    return;
  }
  std::vector<schema::LMTool> all;
  all.reserve(tools.size() + native_tools.size());
  // Function tools go in before native ones, and the recorded list keeps that order.
  for (const morv_core::Tool& tool : tools) {
    all.emplace_back(tool);
  }
  for (const schema::NativeTool& tool : native_tools) {
    all.emplace_back(tool);
  }
  set_tool_definitions(span, trace_context, all);
}

// Yields at most two entries for a message: one with the tool role for its tool results, then one
// with the message's own role for the rest. Contents of text, tool result, text become a tool
// entry with one part followed by an entry with two text parts, so the original interleaving is
// not kept.
std::vector<Json> LMSpanAttributeSetter::format_input_message(
    const schema::Message& message, const LMTraceContentConfig& config) const {
  std::vector<Json> result;
  // Runs the formatter inside the `try`, so an error while formatting and one while checking the
  // size are handled alike: that part is skipped with a warning and the others go on.
  auto try_add = [&](const schema::MessageContent& content, auto&& format, Json& parts) {
    try {
      std::optional<Json> part = format();
      if (!part) {
        return;
      }
      serialize_json(*part, config.max_attribute_bytes);
      parts.push_back(std::move(*part));
    } catch (...) {
      if (morv_core::is_cancellation(std::current_exception())) {
        throw;
      }
      logger_.warning("Skipping input part " + morv_core::py_repr_str(content_class_name(content)) +
                      ": " + current_error_text());
    }
  };
  Json tool_parts = Json::array();
  // Tool results are collected first because they must come ahead of the remaining content in the
  // returned list.
  if (config.input_tool_results) {
    for (const schema::MessageContent& content : message.contents) {
      if (const auto* tool_result = std::get_if<schema::ToolResult>(&content)) {
        try_add(
            content, [&]() -> std::optional<Json> { return format_tool_result(*tool_result); },
            tool_parts);
      }
    }
  }
  if (!tool_parts.empty()) {
    result.push_back(
        Json{{key(Key::ROLE), InputType::TOOL}, {key(Key::PARTS), std::move(tool_parts)}});
  }
  Json parts = Json::array();
  // Visits the tool results again, but `format_input_item` returns none for them, so they are not
  // recorded twice.
  for (const schema::MessageContent& content : message.contents) {
    try_add(
        content, [&] { return format_input_item(content, config); }, parts);
  }
  if (!parts.empty()) {
    result.push_back(Json{{key(Key::ROLE), morv_core::to_string(message.role)},
                          {key(Key::PARTS), std::move(parts)}});
  }
  return result;
}

void LMSpanAttributeSetter::set_input_content(platform::otel::Span& span,
                                              const LMTraceContext& trace_context,
                                              const std::vector<schema::Message>& messages) const {
  const LMTraceContentConfig& config = trace_context.trace_config();
  if (!config.has_input_capture_enabled()) {
    return;
  }
  // A plain-text invocation whose only message repeats the system text adds
  // nothing to what the span already says.
  const auto& instruction = trace_context.system_instruction();
  // The comparison is with a whole user message, so one extra part or a different role makes the
  // message count as new content and be recorded.
  if (instruction && !instruction->empty() && messages.size() == 1 &&
      messages.front() == schema::Message::user(*instruction)) {
    return;
  }
  std::vector<Json> canonical;
  // Entries of all messages are joined in conversation order into one flat list, since a single
  // message may give none, one or two.
  for (const schema::Message& message : messages) {
    for (Json& entry : format_input_message(message, config)) {
      canonical.push_back(std::move(entry));
    }
  }
  set_content_attribute(span, SpanAttribute::INPUT_MESSAGES, config, canonical);
}

// A part is produced only when the type string, the capture flag and the type actually held all
// agree. If the flag is off or the held value is of another type, the later checks don't match
// either and the result is none.
std::optional<Json> LMSpanAttributeSetter::format_output_item(const schema::LMOutputItem& item,
                                                              const LMTraceContentConfig& config) {
  const schema::LMOutputData& output = item.output;
  if (is_type(item, LMOutputType::kText) && config.output_text) {
    // Converts whatever the output holds to JSON instead of requiring a string, so this branch
    // doesn't depend on the held type.
    return Json{{key(Key::TYPE), OutputType::TEXT},
                {key(Key::CONTENT), schema::output_data_to_json(output)}};
  }
  if (is_type(item, LMOutputType::kStructured) && config.output_structured) {
    return Json{{key(Key::TYPE), OutputType::STRUCTURED},
                {key(Key::CONTENT), schema::output_data_to_json(output)}};
  }
  if (is_type(item, LMOutputType::kThinking) && config.output_thinking) {
    if (const auto* thinking = std::get_if<std::shared_ptr<schema::Thinking>>(&output)) {
      return Json{{key(Key::TYPE), OutputType::REASONING},
                  {key(Key::CONTENT), (*thinking)->thinking}};
    }
  }
  if (is_type(item, LMOutputType::kToolCall) && config.output_tool_calls) {
    if (const auto* call = std::get_if<std::shared_ptr<schema::ToolCall>>(&output)) {
      return format_tool_call(**call);
    }
  }
  if (is_type(item, LMOutputType::kAttachment) && config.output_attachments) {
    if (const auto* attachment = std::get_if<schema::AttachmentPtr>(&output)) {
      return format_attachment(**attachment);
    }
  }
  if (is_type(item, LMOutputType::kCitation) && config.output_citations) {
    // A citation may be held as a chunk or as a generic record. Both are dumped whole, with the
    // type key overwritten to mark them as citations.
    if (const auto* chunk = std::get_if<std::shared_ptr<morv_core::Chunk>>(&output)) {
      return format_generic_part(OutputType::CITATION, (*chunk)->to_json());
    }
    if (const auto* record = std::get_if<std::shared_ptr<schema::Record>>(&output)) {
      return format_generic_part(OutputType::CITATION, (*record)->to_json());
    }
  }
  if (is_type(item, LMOutputType::kCodeExecResult) && config.output_code_exec_results) {
    if (const auto* result = std::get_if<std::shared_ptr<schema::CodeExecResult>>(&output)) {
      return format_code_exec_result(**result);
    }
  }
  if (is_type(item, LMOutputType::kMcpCall) && config.output_mcp_calls) {
    if (const auto* call = std::get_if<std::shared_ptr<schema::MCPCall>>(&output)) {
      return format_generic_part(OutputType::MCP_CALL, (*call)->to_json());
    }
  }
  return std::nullopt;
}

void LMSpanAttributeSetter::set_output_content(platform::otel::Span& span,
                                               const LMTraceContext& trace_context,
                                               const schema::LMOutput& output) const {
  const LMTraceContentConfig& config = trace_context.trace_config();
  if (!config.has_output_capture_enabled()) {
    return;
  }
  // All items of the output go into one assistant message, in their original order.
  Json parts = Json::array();
  for (const schema::LMOutputItem& item : output.outputs) {
    try {
      std::optional<Json> part = format_output_item(item, config);
      if (!part) {
        continue;
      }
      // Tests each part alone, so one large attachment is dropped without taking the text beside
      // it along.
      serialize_json(*part, config.max_attribute_bytes);
      parts.push_back(std::move(*part));
    } catch (...) {
      if (morv_core::is_cancellation(std::current_exception())) {
        throw;
      }
      logger_.warning("Skipping output part " + morv_core::py_repr_str(item.type) + ": " +
                      current_error_text());
    }
  }
  // When nothing was captured no message is written, so the finish reason is not recorded on its
  // own either.
  if (parts.empty()) {
    return;
  }
  Json message{{key(Key::ROLE), morv_core::to_string(schema::MessageRole::kAssistant)},
               {key(Key::PARTS), std::move(parts)},
               {key(Key::FINISH_REASON), resolve_finish_reason(output)}};
  set_content_attribute(span, SpanAttribute::OUTPUT_MESSAGES, config, {std::move(message)});
}

void LMSpanAttributeSetter::set_usage(platform::otel::Span& span,
                                      const schema::LMOutput& output) const {
  const Json& metadata = output.metadata;
  const std::string status_key(SpanAttribute::USAGE_STATUS);
  // The type and `contains` tests must come first, since reading a missing key from a const JSON
  // object is undefined behavior.
  if (metadata.is_object() && metadata.contains(status_key) &&
      metadata[status_key] == Json(OutputType::INVALID)) {
    span.set_attribute(SpanAttribute::USAGE_STATUS, OutputType::INVALID);
    const std::string reason_key(SpanAttribute::USAGE_INVALID_REASON);
    if (metadata.contains(reason_key)) {
      const Json& reason = metadata[reason_key];
      // A reason is written only as non-empty text; otherwise the span carries the invalid status
      // alone.
      if (reason.is_string() && !reason.get_ref<const std::string&>().empty()) {
        span.set_attribute(SpanAttribute::USAGE_INVALID_REASON,
                           reason.get_ref<const std::string&>());
      }
    }
    // Usage marked invalid ends here, so no token counts are recorded beside that status even when
    // `token_usage` is present.
    return;
  }
  if (!output.token_usage) {
    return;
  }
  const schema::TokenUsage& usage = *output.token_usage;
  span.set_attribute(SpanAttribute::USAGE_INPUT_TOKENS, usage.input_tokens);
  span.set_attribute(SpanAttribute::USAGE_OUTPUT_TOKENS, usage.output_tokens);
  // The detail counts are optional; when absent, their attributes stay unset instead of being
  // reported as zero.
  if (usage.input_token_details) {
    span.set_attribute(SpanAttribute::USAGE_CACHE_READ_INPUT_TOKENS,
                       usage.input_token_details->cached_tokens);
    span.set_attribute(SpanAttribute::USAGE_CACHE_WRITE_INPUT_TOKENS,
                       usage.input_token_details->cache_write_tokens);
  }
  if (usage.output_token_details) {
    span.set_attribute(SpanAttribute::USAGE_REASONING_OUTPUT_TOKENS,
                       usage.output_token_details->thinking_tokens);
  }
}

void LMSpanAttributeSetter::set_response_metadata(platform::otel::Span& span,
                                                  const schema::LMOutput& output) const {
  const Json& metadata = output.metadata;
  if (!metadata.is_object()) {
    return;
  }
  const std::string provider_key(Key::PROVIDER);
  if (metadata.contains(provider_key)) {
    // An empty string, `false`, 0, 0.0, null, an array or an object leaves the attribute unset;
    // any other value keeps its JSON type, so the integer 7 is written as a number and not as "7".
    const Json& provider = metadata[provider_key];
    // Written unchanged, as the span's value types allow.
    if (provider.is_string()) {
      if (!provider.get_ref<const std::string&>().empty()) {
        span.set_attribute(SpanAttribute::RESPONSE_PROVIDER_NAME,
                           provider.get_ref<const std::string&>());
      }
    } else if (provider.is_boolean() && provider.get<bool>()) {
      span.set_attribute(SpanAttribute::RESPONSE_PROVIDER_NAME, provider.get<bool>());
    } else if (provider.is_number_integer() && provider.get<std::int64_t>() != 0) {
      span.set_attribute(SpanAttribute::RESPONSE_PROVIDER_NAME, provider.get<std::int64_t>());
    } else if (provider.is_number_float() && provider.get<double>() != 0.0) {
      span.set_attribute(SpanAttribute::RESPONSE_PROVIDER_NAME, provider.get<double>());
    }
  }
  const std::string byok_key(Key::IS_BYOK);
  // Unlike the provider above, `false` is meaningful here and is written; only a missing or
  // non-boolean value is skipped.
  if (metadata.contains(byok_key) && metadata[byok_key].is_boolean()) {
    span.set_attribute(SpanAttribute::RESPONSE_IS_BYOK, metadata[byok_key].get<bool>());
  }
}

// Prefers what the provider reported and falls back to the output itself, so the result is never a
// missing value: tool calls give the tool-call reason, anything else the normal stop.
std::string LMSpanAttributeSetter::resolve_finish_reason(const schema::LMOutput& output) {
  const Json& details = output.finish_details;
  if (details.is_object()) {
    // The order sets the priority, and an empty or non-string value counts as absent: with an
    // empty first key and "length" under the second, the result is "length".
    for (std::string_view name : {Key::FINISH_REASON, Key::STOP_REASON, Key::REASON}) {
      const auto found = details.find(std::string(name));
      if (found != details.end() && found->is_string() &&
          !found->get_ref<const std::string&>().empty()) {
        return found->get<std::string>();
      }
    }
  }
  if (!output.tool_calls().empty()) {
    return std::string(OutputType::TOOL_CALL);
  }
  return std::string(OutputType::STOP);
}

}  // namespace morv_inference::observability
