/*
 * Keeps the switches that decide which parts of a model call are copied into traces, and checks
 * the attributes that go with them. One table ties each JSON name to its boolean field, so parsing
 * and writing run over the same list. The configure, get and override functions all forward to one
 * shared accessor object, which holds the settings. A snapshot puts per-call overrides in force
 * just long enough to read the resulting configuration.
 */
#include "morv_inference/observability/lm_trace_content.hpp"

#include <array>

#include "morv_inference/schema/record.hpp"

namespace morv_inference::observability {
namespace {

using morv_core::Json;

// The switches in declaration order, for reading, writing and the two
// properties.
struct Switch {
  std::string_view name;
  bool LMTraceContentConfig::*field;
};

// A switch missing from this table is rejected by from_json and left out by to_json. The two
// has_*_capture_enabled methods name their fields by hand, so a new input or output switch has to
// be added there as well.
constexpr std::array<Switch, 14> kSwitches = {{
    {"system_instructions", &LMTraceContentConfig::system_instructions},
    {"tool_definitions", &LMTraceContentConfig::tool_definitions},
    {"input_text", &LMTraceContentConfig::input_text},
    {"input_tool_calls", &LMTraceContentConfig::input_tool_calls},
    {"input_tool_results", &LMTraceContentConfig::input_tool_results},
    {"input_attachments", &LMTraceContentConfig::input_attachments},
    {"output_text", &LMTraceContentConfig::output_text},
    {"output_structured", &LMTraceContentConfig::output_structured},
    {"output_thinking", &LMTraceContentConfig::output_thinking},
    {"output_tool_calls", &LMTraceContentConfig::output_tool_calls},
    {"output_attachments", &LMTraceContentConfig::output_attachments},
    {"output_citations", &LMTraceContentConfig::output_citations},
    {"output_code_exec_results", &LMTraceContentConfig::output_code_exec_results},
    {"output_mcp_calls", &LMTraceContentConfig::output_mcp_calls},
}};

constexpr std::string_view kRecord = "LMTraceContentConfig";

// The function-local static is built on the first call, so code running during static
// initialization of another source file can use it before kRegistered has been set.
const morv_core::ContentCaptureAccessors<LMTraceContentConfig>& accessors() {
  static const auto instance = morv_core::build_content_capture_accessors(
      LMTraceContentConfig{}, morv_core::CaptureDomain::kLmTraceContent);
  return instance;
}

// Registers the domain when the library loads, so that `capture_content`
// knows "lm_trace_content" before anything here is called.
[[maybe_unused]] const bool kRegistered = (accessors(), true);

bool is_trace_value(const Json& value) {
  return value.is_string() || value.is_boolean() || value.is_number();
}

}  // namespace

// Starts from the defaults and changes only the switches that are named, so an empty object yields
// the default configuration. Nothing is coerced: {"input_text": 1} throws, because 1 is a number
// and not a boolean.
LMTraceContentConfig LMTraceContentConfig::from_json(const Json& fields) {
  if (!fields.is_object()) {
    throw schema::ValidationError(kRecord, "input should be a valid dictionary");
  }
  LMTraceContentConfig config;
  for (const auto& [name, value] : fields.items()) {
    // The byte limit is not a switch, so it is passed over here and would otherwise be refused as
    // an extra input; read_base_fields gets it below.
    if (name == "max_attribute_bytes") {
      continue;
    }
    const Switch* found = nullptr;
    for (const Switch& candidate : kSwitches) {
      if (candidate.name == name) {
        found = &candidate;
      }
    }
    if (found == nullptr) {
      throw schema::ValidationError(kRecord, name, "extra inputs are not permitted");
    }
    if (!value.is_boolean()) {
      throw schema::ValidationError(kRecord, name, "input should be a valid boolean");
    }
    config.*(found->field) = value.get<bool>();
  }
  // A ValueError from the base class is rethrown as a ValidationError, so callers see a bad limit
  // reported in the same form as a bad switch.
  try {
    config.read_base_fields(fields);
  } catch (const morv_core::ValueError& error) {
    throw schema::ValidationError(kRecord, "max_attribute_bytes", error.what());
  }
  return config;
}

Json LMTraceContentConfig::to_json() const {
  Json out = Json::object();
  for (const Switch& entry : kSwitches) {
    out[std::string(entry.name)] = this->*(entry.field);
  }
  out["max_attribute_bytes"] = max_attribute_bytes;
  return out;
}

// system_instructions and tool_definitions count as neither input nor output: with only those two
// on, this method and the next both return false.
bool LMTraceContentConfig::has_input_capture_enabled() const noexcept {
  return input_text || input_tool_calls || input_tool_results || input_attachments;
}

bool LMTraceContentConfig::has_output_capture_enabled() const noexcept {
  return output_text || output_structured || output_thinking || output_tool_calls ||
         output_attachments || output_citations || output_code_exec_results || output_mcp_calls;
}

void configure_lm_trace_content(std::optional<LMTraceContentConfig> config) {
  accessors().configure(std::move(config));
}

void configure_lm_trace_content(const Json& fields) {
  accessors().configure(fields);
}

LMTraceContentConfig get_lm_trace_content_config() {
  return accessors().get();
}

morv_core::CaptureScope override_lm_trace_content(LMTraceContentConfig config) {
  return accessors().override(std::move(config));
}

morv_core::CaptureScope override_lm_trace_content(const Json& fields) {
  return accessors().override(fields);
}

LMTraceContentConfig snapshot_lm_trace_content(
    const std::vector<std::pair<std::string, morv_core::CaptureValue>>& trace_config) {
  // Makes sure the domain is registered before capture_content looks it up, even if this runs
  // ahead of kRegistered.
  accessors();
  if (trace_config.empty()) {
    // No override to put in force: the scope would change nothing.
    return get_lm_trace_content_config();
  }
  // The scope needs a name: a temporary would end at the semicolon, before the read below. The
  // return value is built before the scope is destroyed, so it still reflects the overrides.
  morv_core::CaptureScope scope = morv_core::capture_content(trace_config);
  return get_lm_trace_content_config();
}

// Looks only at the first content of the first message. A system message further back, or a first
// content that is not text, gives no instruction.
std::optional<std::string> leading_system_instruction(
    const std::vector<schema::Message>& messages) {
  if (messages.empty() || messages.front().role != schema::MessageRole::kSystem ||
      messages.front().contents.empty()) {
    return std::nullopt;
  }
  if (const auto* text = std::get_if<std::string>(&messages.front().contents.front())) {
    return *text;
  }
  return std::nullopt;
}

LMTraceContext LMTraceContext::create(Json trace_attributes, LMTraceContentConfig trace_config,
                                      std::optional<std::string> system_instruction) {
  constexpr std::string_view kContext = "LMTraceContext";
  if (!trace_attributes.is_object()) {
    throw schema::ValidationError(kContext, "trace_attributes",
                                  "input should be a valid dictionary");
  }
  // Nested objects, arrays and null are refused, and the error names the key: {"user": null} fails
  // as "trace_attributes.user". An empty object passes.
  for (const auto& [key, value] : trace_attributes.items()) {
    if (!is_trace_value(value)) {
      throw schema::ValidationError(kContext, "trace_attributes." + key,
                                    "input should be a string, boolean, integer or number");
    }
  }
  return LMTraceContext(std::move(trace_attributes), std::move(trace_config),
                        std::move(system_instruction));
}

}  // namespace morv_inference::observability
