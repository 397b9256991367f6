// The pieces every invoker family's model-call span is built with. Not for
// library users.
//
//   platform::otel::Span span = tracer.start_span(name, options);
//   const internal::SpanEnd end_span(span);        // ends it on every way out
//   attributes.emplace_back(key, internal::trace_attribute_value(value));
#pragma once

#include "morv_core/json.hpp"
#include "platform/otel/span.hpp"

namespace morv_inference::internal {

// Ends the span on every way out of the call.
class SpanEnd {
 public:
  explicit SpanEnd(platform::otel::Span& span) : span_(span) {}
  SpanEnd(const SpanEnd&) = delete;
  SpanEnd& operator=(const SpanEnd&) = delete;
  ~SpanEnd() { span_.end(); }

 private:
  platform::otel::Span& span_;
};

// A validated trace attribute's value as a span attribute: booleans, integers
// and floats as they are, text as text, anything else as its JSON text.
platform::otel::AttributeValue trace_attribute_value(const morv_core::Json& value);

}  // namespace morv_inference::internal
