// Spans: one timed operation with attributes, events and a status.
//
// A `Span` is a cheap handle. A span started while no tracer provider is
// installed is the no-op span: an empty handle on which every call returns at
// once, so instrumented code costs next to nothing when tracing is off.
//
//   platform::otel::Span span = tracer.start_span("chat gpt-5", {.kind = SpanKind::kClient});
//   span.set_attribute("gen_ai.request.model", "gpt-5");
//   span.set_attribute("gen_ai.usage.input_tokens", 12);
//   span.add_event("retry", {{"attempt", 2}});
//   span.set_status(StatusCode::kError, "timeout");
//   span.end();   // also done by the last handle's destruction
//
// Setting an attribute under a key already set replaces its value in place.
// Calls after `end()` are ignored. Handles may be copied; copies share the
// span. A span may be used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform::otel {

using AttributeValue = std::variant<bool, std::int64_t, double, std::string>;

struct Attribute {
  std::string key;
  AttributeValue value;

  // One constructor per value type, so that a literal never converts to the
  // wrong alternative (a double or bool literal to an integer).
  Attribute(std::string key, AttributeValue value) : key(std::move(key)), value(std::move(value)) {}
  Attribute(std::string key, const char* value) : key(std::move(key)), value(std::string(value)) {}
  Attribute(std::string key, std::string value) : key(std::move(key)), value(std::move(value)) {}
  Attribute(std::string key, bool value) : key(std::move(key)), value(value) {}
  Attribute(std::string key, int value) : key(std::move(key)), value(std::int64_t{value}) {}
  Attribute(std::string key, std::int64_t value) : key(std::move(key)), value(value) {}
  Attribute(std::string key, double value) : key(std::move(key)), value(value) {}
};

using Attributes = std::vector<Attribute>;

enum class SpanKind { kInternal, kServer, kClient, kProducer, kConsumer };
enum class StatusCode { kUnset, kOk, kError };

// Identifies a span within a trace. Ids are lower-case hexadecimal: 32 digits
// for the trace, 16 for the span; empty in the no-op span's context.
struct SpanContext {
  std::string trace_id;
  std::string span_id;

  bool is_valid() const noexcept { return !trace_id.empty() && !span_id.empty(); }
};

struct SpanEvent {
  std::string name;
  std::uint64_t time_unix_nano = 0;
  Attributes attributes;
};

// Everything recorded of one ended span, as exporters receive it.
struct SpanData {
  std::string name;
  SpanContext context;
  std::string parent_span_id;
  SpanKind kind = SpanKind::kInternal;
  std::uint64_t start_time_unix_nano = 0;
  std::uint64_t end_time_unix_nano = 0;
  Attributes attributes;
  std::vector<SpanEvent> events;
  StatusCode status = StatusCode::kUnset;
  std::string status_message;
  std::string scope_name;
  std::string scope_version;

  // The value under `key`, or null.
  const AttributeValue* attribute(std::string_view key) const;
};

class SpanRecorder;

class Span {
 public:
  // The no-op span.
  Span() = default;
  explicit Span(std::shared_ptr<SpanRecorder> recorder) : recorder_(std::move(recorder)) {}

  bool is_recording() const noexcept;
  SpanContext context() const;

  void set_attribute(std::string_view key, std::string_view value);
  void set_attribute(std::string_view key, const char* value) {
    set_attribute(key, std::string_view(value));
  }
  void set_attribute(std::string_view key, const std::string& value) {
    set_attribute(key, std::string_view(value));
  }
  void set_attribute(std::string_view key, bool value);
  void set_attribute(std::string_view key, std::int64_t value);
  void set_attribute(std::string_view key, int value) { set_attribute(key, std::int64_t{value}); }
  void set_attribute(std::string_view key, double value);
  void set_attribute(std::string_view key, const AttributeValue& value);

  void add_event(std::string_view name, Attributes attributes = {});
  // Error status keeps its description; other codes carry none.
  void set_status(StatusCode code, std::string_view description = {});
  void end();

 private:
  std::shared_ptr<SpanRecorder> recorder_;
};

}  // namespace platform::otel
