// The spans a test's calls finish, recorded in memory.
//
//   morv_test::SpanRecorder spans;           // installs an in-memory tracer
//   run(invoker->invoke("Hi"));
//   EXPECT_EQ(spans.spans().size(), 1u);
//
// The recorder installs its tracer provider for its lifetime and resets the
// global one when it goes, so keep one per test.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/otel/span_processor.hpp"
#include "platform/otel/tracer.hpp"

namespace morv_test {

class SpanRecorder {
 public:
  SpanRecorder() {
    platform::otel::set_tracer_provider(platform::otel::TracerProvider::create(
        {}, {std::make_shared<platform::otel::SimpleSpanProcessor>(exporter_)}));
  }
  ~SpanRecorder() { platform::otel::reset_tracer_provider(); }
  SpanRecorder(const SpanRecorder&) = delete;
  SpanRecorder& operator=(const SpanRecorder&) = delete;

  std::vector<platform::otel::SpanData> spans() const { return exporter_->finished_spans(); }
  // Forgets the spans finished so far.
  void clear() { exporter_->clear(); }

  // The "morv.component.name" attribute of each finished span, in order.
  std::vector<std::string> component_names() const {
    std::vector<std::string> names;
    for (const auto& span : exporter_->finished_spans()) {
      names.push_back(text_attribute(span, "morv.component.name"));
    }
    return names;
  }

  // A span's text attribute, or "<absent>" when it has none of that name or
  // another kind.
  static std::string text_attribute(const platform::otel::SpanData& span, std::string_view key) {
    const auto* value = span.attribute(key);
    return value && std::holds_alternative<std::string>(*value) ? std::get<std::string>(*value)
                                                                : "<absent>";
  }

 private:
  std::shared_ptr<platform::otel::InMemorySpanExporter> exporter_ =
      std::make_shared<platform::otel::InMemorySpanExporter>();
};

}  // namespace morv_test
