// Writes canonical GenAI text content attributes onto an invocation span.
//
// One setter per invoker, made with the invoker's logger; it keeps no state
// between calls. Per model call, inside its span:
//
//   setter.set_system_instructions(span, context, messages);
//   setter.set_tool_definitions(span, context, tools);
//   setter.set_input_content(span, context, messages);
//   // the provider call succeeds
//   setter.set_output_content(span, context, output);
//   setter.set_usage(span, output);
//   setter.set_response_metadata(span, output);
//
// Content attributes follow the capture switches and byte limit of the
// context's snapshot only. They are compact JSON (no blanks, non-ASCII as
// UTF-8) and never truncated: a part or tool definition that cannot be written
// is skipped with a warning, a whole attribute over the byte limit is left out
// with an error log, and none of this ever throws. Usage and response metadata
// are written whatever the switches say; a span error there propagates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/tool.hpp"
#include "morv_inference/observability/lm_trace_content.hpp"
#include "morv_inference/schema/lm_output.hpp"
#include "morv_inference/schema/message.hpp"
#include "morv_inference/schema/native_tool.hpp"
#include "morv_inference/schema/type_alias.hpp"
#include "platform/otel/span.hpp"

namespace morv_inference::observability {

// The MIME-type prefixes that are a modality of their own: image, audio, video.
extern const std::vector<std::string_view>& SPECIFIC_MODALITY_PREFIXES;

class LMSpanAttributeSetter {
 public:
  explicit LMSpanAttributeSetter(morv_core::Logger logger);

  void set_system_instructions(platform::otel::Span& span, const LMTraceContext& trace_context,
                               const std::vector<schema::Message>& messages) const;
  // Function tools followed by native tools; text and JSON entries are not
  // tools yet and are skipped with a warning.
  void set_tool_definitions(platform::otel::Span& span, const LMTraceContext& trace_context,
                            const std::vector<schema::LMTool>& tools) const;
  void set_tool_definitions(platform::otel::Span& span, const LMTraceContext& trace_context,
                            const std::vector<morv_core::Tool>& tools,
                            const std::vector<schema::NativeTool>& native_tools) const;
  void set_input_content(platform::otel::Span& span, const LMTraceContext& trace_context,
                         const std::vector<schema::Message>& messages) const;
  void set_output_content(platform::otel::Span& span, const LMTraceContext& trace_context,
                          const schema::LMOutput& output) const;
  void set_usage(platform::otel::Span& span, const schema::LMOutput& output) const;
  void set_response_metadata(platform::otel::Span& span, const schema::LMOutput& output) const;

  // The provider's reason under "finish_reason", "stop_reason" or "reason",
  // else "tool_call" when the output has tool calls, else "stop".
  static std::string resolve_finish_reason(const schema::LMOutput& output);

  // Compact JSON of `content`. Throws TypeError for text that is not UTF-8,
  // RecursionError past the JSON depth bound, and ValueError "Serialized trace
  // content exceeds the configured attribute size limit." when the UTF-8 text
  // is longer than `max_attribute_bytes`.
  static std::string serialize_json(const morv_core::Json& content,
                                    std::optional<std::int64_t> max_attribute_bytes = std::nullopt);

  // The canonical messages of one input message (tool-role first), and the
  // part of one output item or none; exposed for the invoker's tests.
  std::vector<morv_core::Json> format_input_message(const schema::Message& message,
                                                    const LMTraceContentConfig& config) const;
  static std::optional<morv_core::Json> format_output_item(const schema::LMOutputItem& item,
                                                           const LMTraceContentConfig& config);

 private:
  void set_content_attribute(platform::otel::Span& span, std::string_view attribute,
                             const LMTraceContentConfig& config,
                             const std::vector<morv_core::Json>& content) const;

  morv_core::Logger logger_;
};

}  // namespace morv_inference::observability
