// Process-wide and context-scoped configuration for LM trace content capture.
//
// Model-call spans carry the content of a call only when a caller opts in,
// category by category; all capture is off by default:
//
//   LMTraceContentConfig config;
//   config.input_text = config.output_text = true;
//   configure_lm_trace_content(config);                   // process-wide
//   { auto scope = override_lm_trace_content(config); }   // this thread, this scope
//
// An invocation freezes the effective configuration once, right when it
// starts and before it first suspends, and carries it in its `LMTraceContext`
// to every model call of its tool loop:
//
//   LMTraceContentConfig snapshot = snapshot_lm_trace_content(trace_config);
//   auto context = LMTraceContext::create(validated_attributes, snapshot, system_text);
//
// The domain's name in `morv_core::capture_content` is "lm_trace_content".
// Building a record from a mapping with a value of the wrong type throws
// `schema::ValidationError`; an `LMTraceContext` cannot be changed after it is
// built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morv_core/capture.hpp"
#include "morv_core/json.hpp"

namespace morv_inference::observability {

inline constexpr std::int64_t DEFAULT_MAX_ATTRIBUTE_BYTES = morv_core::DEFAULT_MAX_ATTRIBUTE_BYTES;

// Model to hold configuration settings for capturing LM trace content.
struct LMTraceContentConfig : morv_core::ContentCaptureConfig {
  bool system_instructions = false;
  bool tool_definitions = false;
  bool input_text = false;
  bool input_tool_calls = false;
  bool input_tool_results = false;
  bool input_attachments = false;
  bool output_text = false;
  bool output_structured = false;
  bool output_thinking = false;
  bool output_tool_calls = false;
  bool output_attachments = false;
  bool output_citations = false;
  bool output_code_exec_results = false;
  bool output_mcp_calls = false;

  // Reads the fields present in `fields` (a JSON object); booleans must be
  // booleans. Unknown names and wrong types throw `schema::ValidationError`.
  static LMTraceContentConfig from_json(const morv_core::Json& fields);
  morv_core::Json to_json() const override;

  // Return whether any input trace-content capture option is enabled.
  bool has_input_capture_enabled() const noexcept;
  // Return whether any output trace-content capture option is enabled.
  bool has_output_capture_enabled() const noexcept;

  friend bool operator==(const LMTraceContentConfig& a, const LMTraceContentConfig& b) {
    return a.to_json() == b.to_json();
  }
};

// Sets the process-wide configuration; none returns to the default.
void configure_lm_trace_content(std::optional<LMTraceContentConfig> config);
void configure_lm_trace_content(const morv_core::Json& fields);
// The override in force on this thread, else the process-wide configuration,
// else the default.
LMTraceContentConfig get_lm_trace_content_config();
// Puts `config` in force on this thread until the returned scope closes.
morv_core::CaptureScope override_lm_trace_content(LMTraceContentConfig config);
morv_core::CaptureScope override_lm_trace_content(const morv_core::Json& fields);

// Opens `capture_content(trace_config)`, reads the effective configuration and
// closes the scope again, without suspending: the snapshot an invocation takes
// when it starts. Errors of the scope (an unknown domain name, a bad record)
// propagate.
LMTraceContentConfig snapshot_lm_trace_content(
    const std::vector<std::pair<std::string, morv_core::CaptureValue>>& trace_config = {});

// Invocation-scoped trace state shared across provider calls in a tool loop.
class LMTraceContext {
 public:
  // `trace_attributes` must be a JSON object of strings, booleans, integers
  // and floating-point numbers (already validated by the invoker); anything
  // else throws `schema::ValidationError`.
  static LMTraceContext create(morv_core::Json trace_attributes, LMTraceContentConfig trace_config,
                               std::optional<std::string> system_instruction = std::nullopt);

  const morv_core::Json& trace_attributes() const noexcept { return trace_attributes_; }
  const LMTraceContentConfig& trace_config() const noexcept { return trace_config_; }
  const std::optional<std::string>& system_instruction() const noexcept {
    return system_instruction_;
  }

 private:
  LMTraceContext(morv_core::Json trace_attributes, LMTraceContentConfig trace_config,
                 std::optional<std::string> system_instruction)
      : trace_attributes_(std::move(trace_attributes)),
        trace_config_(std::move(trace_config)),
        system_instruction_(std::move(system_instruction)) {}

  morv_core::Json trace_attributes_;
  LMTraceContentConfig trace_config_;
  std::optional<std::string> system_instruction_;
};

}  // namespace morv_inference::observability
