// Span processors and exporters: where ended spans go.
//
// `SimpleSpanProcessor` exports each span on the thread that ends it (tests,
// debugging). `BatchSpanProcessor` queues ended spans and exports them in
// batches on a worker thread of its own, off the caller's path; when its
// bounded queue is full, further spans are dropped and counted (and the
// first such drop logged once):
//
//   auto exporter = std::make_shared<OtlpHttpJsonExporter>(
//       OtlpHttpJsonExporter::Options{.endpoint = "http://127.0.0.1:4318"});
//   auto processor = std::make_shared<BatchSpanProcessor>(exporter);
//   // spans end
//   processor->force_flush();     // false when `flush_timeout` ran out first
//   processor->shutdown();        // at most `flush_timeout`, whatever the collector does
//   processor->dropped_spans();   // spans that never reached the collector
//
// An exporter's failure is logged and the batch is dropped; it never reaches
// the code that ended the span. `flush_timeout` (30 s by default) bounds one
// `force_flush` and one `shutdown` as a whole, however many batches are
// queued. A flush that runs out of time returns false and leaves the rest
// queued for the worker. A shutdown that runs out of time abandons the export
// in flight (through `SpanExporter::export_stoppable`) and drops what is still
// queued; those spans are counted among `dropped_spans` and named in one
// warning.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/otel/span.hpp"

namespace platform::otel {

class TracerProvider;

// Identifies the provider whose spans a batch holds: its resource attributes.
struct ExportBatch {
  Attributes resource;
  std::vector<SpanData> spans;
};

class SpanExporter {
 public:
  virtual ~SpanExporter() = default;
  // Sends one batch; throws on failure.
  virtual void export_spans(const ExportBatch& batch) = 0;
  // The same, given up (throwing) once a stop is requested on `stop`, which a
  // processor does when its shutdown runs out of time. The default cannot
  // be given up: it exports as `export_spans` does, and a shutdown waits
  // for it.
  virtual void export_stoppable(const ExportBatch& batch, std::stop_token /*stop*/) {
    export_spans(batch);
  }
  virtual void shutdown() {}
};

// Keeps every exported span in memory, for tests.
class InMemorySpanExporter final : public SpanExporter {
 public:
  void export_spans(const ExportBatch& batch) override;
  std::vector<SpanData> finished_spans() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<SpanData> spans_;
};

class SpanProcessor {
 public:
  virtual ~SpanProcessor() = default;
  virtual void on_end(const Attributes& resource, SpanData span) = 0;
  // False when not every span ended before the call could be exported in time.
  virtual bool force_flush() { return true; }
  virtual void shutdown() {}
};

class SimpleSpanProcessor final : public SpanProcessor {
 public:
  explicit SimpleSpanProcessor(std::shared_ptr<SpanExporter> exporter);
  void on_end(const Attributes& resource, SpanData span) override;
  void shutdown() override;

 private:
  std::shared_ptr<SpanExporter> exporter_;
};

class BatchSpanProcessor final : public SpanProcessor {
 public:
  struct Options {
    // Spans waiting for export; past this, new spans are dropped.
    std::size_t max_queue_size = 2048;
    std::size_t max_export_batch_size = 512;
    // How long a span waits at most before its batch is sent.
    std::chrono::milliseconds schedule_delay = std::chrono::seconds(5);
    // Bounds one `force_flush` or `shutdown` as a whole.
    std::chrono::milliseconds flush_timeout = std::chrono::seconds(30);
  };

  explicit BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter);
  BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter, Options options);
  ~BatchSpanProcessor() override;
  BatchSpanProcessor(const BatchSpanProcessor&) = delete;
  BatchSpanProcessor& operator=(const BatchSpanProcessor&) = delete;

  void on_end(const Attributes& resource, SpanData span) override;
  // Returns when every span queued before the call has been exported (or its
  // export has failed), true then; false when `flush_timeout` passed first.
  bool force_flush() override;
  // Exports what is queued, then stops the worker; later spans are dropped.
  // Returns within `flush_timeout` once the exporter heeds its stop.
  void shutdown() override;

  // Spans lost to a full queue, and spans a shutdown left unsent.
  std::uint64_t dropped_spans() const;
  // Batches whose export failed.
  std::uint64_t failed_exports() const;

 private:
  struct Queued {
    Attributes resource;
    SpanData span;
  };

  void run();
  // Returns how many spans the shutdown's stop left unsent.
  std::size_t export_queued(std::vector<Queued> queued);
  // Sends one batch; false when the shutdown's stop ended it.
  bool export_batch(const ExportBatch& batch);

  std::shared_ptr<SpanExporter> exporter_;
  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable flushed_;
  std::deque<Queued> queue_;
  std::uint64_t enqueued_ = 0;
  std::uint64_t exported_ = 0;
  std::uint64_t dropped_ = 0;
  bool warned_full_ = false;
  std::uint64_t failed_exports_ = 0;
  bool flush_requested_ = false;
  bool stopping_ = false;
  // Set when a shutdown ran out of time: what is left is dropped.
  bool abandoned_ = false;
  std::uint64_t abandoned_spans_ = 0;
  std::stop_source export_stop_;
  bool worker_done_ = false;
  std::thread worker_;
};

}  // namespace platform::otel
