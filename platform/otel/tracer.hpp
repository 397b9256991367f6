// Tracers, tracer providers and the process-wide provider.
//
// A `Tracer` starts spans under one instrumentation scope (a name and a
// version). Libraries take their tracer from the global provider once and keep
// it; an application installs a real provider when it wants spans:
//
//   auto exporter = std::make_shared<InMemorySpanExporter>();
//   auto provider = TracerProvider::create({}, {std::make_shared<SimpleSpanProcessor>(exporter)});
//   platform::otel::set_tracer_provider(provider);
//   std::shared_ptr<Tracer> tracer = get_tracer_provider().get_tracer("my-lib", "1.2.0");
//   Span span = tracer->start_span("work");
//
// A span started without a parent is a child of the current span
// (current_span.hpp), and the root of a new trace when none is current.
//
// Tracers obtained from the global provider follow later installations: a
// tracer taken before `set_tracer_provider` starts recording spans once a
// provider is installed. Until then (and after `reset_tracer_provider`) every
// span is the no-op span, and starting one costs one atomic load.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/otel/span.hpp"
#include "platform/otel/span_processor.hpp"

namespace platform::otel {

struct SpanOptions {
  SpanKind kind = SpanKind::kInternal;
  Attributes attributes = {};
  // The parent span's context. When it is not valid, the current span's
  // (current_span.hpp) is taken; with no span current the span starts a new
  // trace.
  SpanContext parent = {};
};

class Tracer {
 public:
  virtual ~Tracer() = default;
  virtual Span start_span(std::string_view name, SpanOptions options = {}) = 0;
  // False when a span started now would be the no-op span, so a caller can
  // skip building its name and attributes; true when it may record.
  virtual bool enabled() const noexcept { return true; }
  virtual const std::string& name() const noexcept = 0;
  virtual const std::string& version() const noexcept = 0;
};

class TracerProviderBase {
 public:
  virtual ~TracerProviderBase() = default;
  // The same tracer for the same name and version.
  virtual std::shared_ptr<Tracer> get_tracer(std::string_view name,
                                             std::string_view version = {}) = 0;
};

// The recording provider: spans go to its processors when they end.
class TracerProvider final : public TracerProviderBase,
                             public std::enable_shared_from_this<TracerProvider> {
 public:
  // `resource` describes the process ("service.name" and the like).
  static std::shared_ptr<TracerProvider> create(
      Attributes resource = {}, std::vector<std::shared_ptr<SpanProcessor>> processors = {});

  std::shared_ptr<Tracer> get_tracer(std::string_view name, std::string_view version = {}) override;
  void add_span_processor(std::shared_ptr<SpanProcessor> processor);
  const Attributes& resource() const noexcept { return resource_; }

  // Hands every ended span still buffered to the exporters; false when a
  // processor ran out of time first.
  bool force_flush();
  // Flushes, then shuts every processor down; later spans are dropped.
  void shutdown();

  // Called by spans when they end.
  void on_end(SpanData span);

 private:
  TracerProvider(Attributes resource, std::vector<std::shared_ptr<SpanProcessor>> processors);

  Attributes resource_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<SpanProcessor>> processors_;
  std::vector<std::shared_ptr<Tracer>> tracers_;
  bool shut_down_ = false;
};

// The global provider: a forwarding provider whose tracers follow whatever
// `set_tracer_provider` installed last.
TracerProviderBase& get_tracer_provider();
// Installs `provider` for every tracer of the global provider, earlier ones
// included. The provider is kept alive until the process ends.
void set_tracer_provider(std::shared_ptr<TracerProviderBase> provider);
// Back to no provider: spans are no-ops again.
void reset_tracer_provider();

}  // namespace platform::otel
