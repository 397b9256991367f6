// The library's tracer and the span-attribute keys it writes.
//
//   platform::otel::Tracer& tracer = get_tracer();   // "morv-inference", once per process
//   auto span = tracer.start_span("chat gpt-5", {.kind = platform::otel::SpanKind::kClient});
//   span.set_attribute(SpanAttribute::REQUEST_MODEL, "gpt-5");
//
// The tracer comes from the global tracer provider (platform/otel), so spans
// record once the application installs a provider, also one installed after
// the first call. It is created once, under a lock, on first use; later calls
// are one atomic load. Its version is the library's recorded version, or
// "0.0.0" when none is recorded; a failing version lookup propagates and the
// next call tries again.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "platform/otel/current_span.hpp"
#include "platform/otel/tracer.hpp"

namespace morv_inference::observability {

// OpenTelemetry GenAI semantic convention attributes.
struct SpanAttribute {
  static constexpr std::string_view COMPONENT_NAME = "morv.component.name";
  static constexpr std::string_view ERROR_TYPE = "error.type";
  static constexpr std::string_view INPUT_MESSAGES = "gen_ai.input.messages";
  static constexpr std::string_view OPERATION_NAME = "gen_ai.operation.name";
  static constexpr std::string_view OUTPUT_MESSAGES = "gen_ai.output.messages";
  static constexpr std::string_view PROVIDER_NAME = "gen_ai.provider.name";
  static constexpr std::string_view REQUEST_MODEL = "gen_ai.request.model";
  static constexpr std::string_view REQUEST_STREAM = "gen_ai.request.stream";
  static constexpr std::string_view RESPONSE_IS_BYOK = "morv.response.is_byok";
  static constexpr std::string_view RESPONSE_PROVIDER_NAME = "morv.response.provider.name";
  static constexpr std::string_view RESPONSE_TIME_TO_FIRST_CHUNK =
      "gen_ai.response.time_to_first_chunk";
  static constexpr std::string_view SYSTEM_INSTRUCTIONS = "gen_ai.system_instructions";
  static constexpr std::string_view TOOL_DEFINITIONS = "gen_ai.tool.definitions";
  static constexpr std::string_view USAGE_CACHE_READ_INPUT_TOKENS =
      "gen_ai.usage.cache_read.input_tokens";
  static constexpr std::string_view USAGE_CACHE_WRITE_INPUT_TOKENS =
      "gen_ai.usage.cache_write.input_tokens";
  static constexpr std::string_view USAGE_INPUT_TOKENS = "gen_ai.usage.input_tokens";
  static constexpr std::string_view USAGE_OUTPUT_TOKENS = "gen_ai.usage.output_tokens";
  static constexpr std::string_view USAGE_REASONING_OUTPUT_TOKENS =
      "gen_ai.usage.reasoning.output_tokens";
  static constexpr std::string_view USAGE_STATUS = "morv.usage.status";
  static constexpr std::string_view USAGE_INVALID_REASON = "morv.usage.invalid_reason";
};

// The instrumentation name of the library's tracer.
inline constexpr std::string_view kTracerName = "morv-inference";
// The version used when no release version is recorded.
inline constexpr std::string_view kUnknownVersion = "0.0.0";

platform::otel::Tracer& get_tracer();

// Opens the client span of one model call of any invoker family, named
// "<operation> <model>" ("<operation>" alone without a model). Its attributes,
// in order: the caller's trace attributes, then the operation, the provider,
// the stream flag when given and the model, each replacing a trace attribute
// of the same key in its place. Its parent is the current span (the
// application's, when it made one current around the call). A no-op span
// while tracing is off.
platform::otel::Span start_model_call_span(std::string_view operation, const std::string& provider,
                                           const std::string& model,
                                           const morv_core::Json& trace_attributes,
                                           std::optional<bool> stream = std::nullopt);

// The provider call of a model call, awaited with the call's span current, so
// that the spans started during it (by a hook, by a client library) become
// its children and concurrent calls keep theirs apart. A span that records
// nothing is not made current: nobody could see it, and the call is spared a
// task of its own.
template <typename T>
boost::asio::awaitable<T> in_call_span(const platform::otel::Span& span,
                                       boost::asio::awaitable<T> call) {
  if (!span.is_recording()) {
    return call;
  }
  return platform::otel::with_current_span(span, std::move(call));
}

// Marks the span of a model call that failed with `failure`, as OpenTelemetry
// marks an error that leaves a current span: "error.type" with the error's
// class name, an "exception" event ("exception.type", "exception.message")
// and status error ("<class>: <message>"). A cancellation is no error there:
// it gets "error.type" ("CancelledError") and nothing else.
void record_call_failure(platform::otel::Span& span, const std::exception_ptr& failure);

// The unqualified class name of `failure`; "CancelledError" for a cancellation.
std::string error_type_name(const std::exception_ptr& failure);

}  // namespace morv_inference::observability
