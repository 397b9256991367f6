// A recording span whose ended data a test can read.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/otel/span_processor.hpp"
#include "platform/otel/tracer.hpp"

namespace morv_inference::observability {

// Runs `write` on a fresh recording span, ends it and returns what it held.
inline platform::otel::SpanData record_span(
    const std::function<void(platform::otel::Span&)>& write) {
  auto exporter = std::make_shared<platform::otel::InMemorySpanExporter>();
  auto provider = platform::otel::TracerProvider::create(
      {}, {std::make_shared<platform::otel::SimpleSpanProcessor>(exporter)});
  platform::otel::Span span = provider->get_tracer("test")->start_span("call");
  write(span);
  span.end();
  return exporter->finished_spans().at(0);
}

// The string attribute under `key`, or "<absent>".
inline std::string string_attribute(const platform::otel::SpanData& span, std::string_view key) {
  const auto* value = span.attribute(key);
  if (value == nullptr) {
    return "<absent>";
  }
  return std::get<std::string>(*value);
}

}  // namespace morv_inference::observability
