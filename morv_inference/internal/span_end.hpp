// The pieces every invoker family's model-call span is built with. Not for
// library users.
//
//   platform::otel::Span span = tracer.start_span(name, options);
//   const internal::SpanEnd end_span(span);        // ends it on every way out
//   platform::otel::Attributes attributes = internal::trace_span_attributes(trace);
//   internal::put_attribute(attributes, "gen_ai.operation.name", std::string("chat"));
#pragma once

#include <string_view>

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

// The validated trace attributes (an object; anything else gives none) as
// span attributes, in their order.
platform::otel::Attributes trace_span_attributes(const morv_core::Json& trace_attributes);

// Sets `key`, replacing an earlier value of that key in its place.
void put_attribute(platform::otel::Attributes& attributes, std::string_view key,
                   platform::otel::AttributeValue value);

}  // namespace morv_inference::internal
