// Span processors and exporters: where ended spans go.
//
// `SimpleSpanProcessor` exports each span on the thread that ends it (tests,
// debugging). `BatchSpanProcessor` queues ended spans and exports them in
// batches on a worker thread of its own, off the caller's path; when its
// bounded queue is full, further spans are dropped and counted:
//
//   auto exporter = std::make_shared<OtlpHttpJsonExporter>(
//       OtlpHttpJsonExporter::Options{.endpoint = "http://127.0.0.1:4318"});
//   auto processor = std::make_shared<BatchSpanProcessor>(exporter);
//   // spans end
//   processor->force_flush();
//   processor->dropped_spans();   // spans lost to a full queue
//
// An exporter's failure is logged and the batch is dropped; it never reaches
// the code that ended the span.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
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
  virtual void force_flush() {}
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
  };

  explicit BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter);
  BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter, Options options);
  ~BatchSpanProcessor() override;
  BatchSpanProcessor(const BatchSpanProcessor&) = delete;
  BatchSpanProcessor& operator=(const BatchSpanProcessor&) = delete;

  void on_end(const Attributes& resource, SpanData span) override;
  // Returns when every span queued before the call has been exported (or its
  // export has failed).
  void force_flush() override;
  // Exports what is queued, then stops the worker; later spans are dropped.
  void shutdown() override;

  std::uint64_t dropped_spans() const;
  std::uint64_t failed_exports() const;

 private:
  struct Queued {
    Attributes resource;
    SpanData span;
  };

  void run();
  void export_queued(std::vector<Queued> queued);

  std::shared_ptr<SpanExporter> exporter_;
  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable flushed_;
  std::deque<Queued> queue_;
  std::uint64_t enqueued_ = 0;
  std::uint64_t exported_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t failed_exports_ = 0;
  bool flush_requested_ = false;
  bool stopping_ = false;
  bool worker_done_ = false;
  std::thread worker_;
};

}  // namespace platform::otel
