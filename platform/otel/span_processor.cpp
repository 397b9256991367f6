/*
 * Moves ended spans to an exporter, either directly on the ending thread or through a bounded
 * queue emptied by one worker thread. In the batching path on_end appends under the mutex, run()
 * takes batches off and releases the mutex while exporting, and export_queued splits a batch by
 * resource before export_batch sends it. force_flush and shutdown set flags, wake the worker
 * through wake_ and wait on flushed_ for its progress. That path shuts the exporter down only
 * after the worker has been joined.
 */
#include "platform/otel/span_processor.hpp"

#include <algorithm>
#include <exception>
#include <string>

#include "morv_core/logger_manager.hpp"
#include "morv_core/python_repr.hpp"

namespace platform::otel {
namespace {

const morv_core::Logger& logger() {
  static const morv_core::Logger instance = morv_core::LoggerManager().get_logger("platform.otel");
  return instance;
}

// Call only from inside a catch block: the bare throw raises the current exception again to learn
// its type, and without one it would terminate the process.
void log_export_failure(std::size_t spans) {
  try {
    throw;
  } catch (const std::exception& error) {
    logger().warning("Failed to export %d spans: %s", static_cast<std::int64_t>(spans),
                     std::string(error.what()));
  } catch (...) {
    logger().warning("Failed to export %d spans.", static_cast<std::int64_t>(spans));
  }
}

}  // namespace

void InMemorySpanExporter::export_spans(const ExportBatch& batch) {
  std::lock_guard lock(mutex_);
  spans_.insert(spans_.end(), batch.spans.begin(), batch.spans.end());
}

std::vector<SpanData> InMemorySpanExporter::finished_spans() const {
  std::lock_guard lock(mutex_);
  return spans_;
}

void InMemorySpanExporter::clear() {
  std::lock_guard lock(mutex_);
  spans_.clear();
}

SimpleSpanProcessor::SimpleSpanProcessor(std::shared_ptr<SpanExporter> exporter)
    : exporter_(std::move(exporter)) {}

void SimpleSpanProcessor::on_end(const Attributes& resource, SpanData span) {
  ExportBatch batch{resource, {}};
  batch.spans.push_back(std::move(span));
  try {
    exporter_->export_spans(batch);
  } catch (...) {
    log_export_failure(1);
  }
}

void SimpleSpanProcessor::shutdown() {
  exporter_->shutdown();
}

BatchSpanProcessor::BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter)
    : BatchSpanProcessor(std::move(exporter), Options{}) {}

BatchSpanProcessor::BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter, Options options)
    : exporter_(std::move(exporter)), options_(options) {
  // With a size of zero the worker would take no spans from the queue, and a drain would loop
  // forever.
  if (options_.max_export_batch_size == 0) {
    options_.max_export_batch_size = 1;
  }
  // Started last, because run() uses the options, mutex and queue at once.
  worker_ = std::thread([this] { run(); });
}

BatchSpanProcessor::~BatchSpanProcessor() {
  shutdown();
}

void BatchSpanProcessor::on_end(const Attributes& resource, SpanData span) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    ++dropped_;
    return;
  }
  if (queue_.size() >= options_.max_queue_size) {
    ++dropped_;
    // One warning for the processor's life: a collector that cannot keep up
    // would otherwise log once per span, on the caller's path.
    if (!warned_full_) {
      warned_full_ = true;
      // Logging happens without the lock, so the worker and other ending threads are not held up.
      lock.unlock();
      logger().warning(
          "The span queue is full (%d spans): further spans are dropped until the exporter "
          "catches up.",
          static_cast<std::int64_t>(options_.max_queue_size));
    }
    return;
  }
  queue_.push_back(Queued{resource, std::move(span)});
  ++enqueued_;
  // With the defaults the 512th waiting span wakes the worker early; fewer wait for schedule_delay
  // to pass.
  if (queue_.size() >= options_.max_export_batch_size) {
    wake_.notify_one();
  }
}

bool BatchSpanProcessor::force_flush() {
  std::unique_lock lock(mutex_);
  if (worker_done_) {
    return true;
  }
  // Spans queued after this point do not raise the target: with 700 accepted so far, the flush is
  // done once exported_ reaches 700.
  const std::uint64_t target = enqueued_;
  flush_requested_ = true;
  wake_.notify_one();
  return flushed_.wait_for(lock, options_.flush_timeout,
                           [&] { return exported_ >= target || worker_done_; });
}

void BatchSpanProcessor::shutdown() {
  {
    std::unique_lock lock(mutex_);
    if (stopping_) {
      return;
    }
    stopping_ = true;
    wake_.notify_one();
    if (!flushed_.wait_for(lock, options_.flush_timeout, [&] { return worker_done_; })) {
      // The flag makes run() drop what is queued; the stop request is for the export already in
      // flight, which the join below waits for.
      abandoned_ = true;
      export_stop_.request_stop();
    }
  }
  // Joined without the lock, which run() needs to finish.
  if (worker_.joinable()) {
    worker_.join();
  }
  std::uint64_t abandoned = 0;
  {
    std::lock_guard lock(mutex_);
    abandoned = abandoned_spans_;
  }
  if (abandoned != 0) {
    logger().warning(
        "Shutting down the span processor timed out after %s seconds: %d spans were not exported.",
        morv_core::py_float_repr(static_cast<double>(options_.flush_timeout.count()) / 1000.0),
        static_cast<std::int64_t>(abandoned));
  }
  exporter_->shutdown();
}

std::uint64_t BatchSpanProcessor::dropped_spans() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::uint64_t BatchSpanProcessor::failed_exports() const {
  std::lock_guard lock(mutex_);
  return failed_exports_;
}

void BatchSpanProcessor::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait_for(lock, options_.schedule_delay, [&] {
      return stopping_ || flush_requested_ || queue_.size() >= options_.max_export_batch_size;
    });
    // Drain everything on a flush or at shutdown, one full batch otherwise.
    const bool drain = stopping_ || flush_requested_;
    // A flush of 1200 spans in batches of 512 sends 512, 512 and 176. A flush requested during a
    // lone batch is served on the next pass, as its flag makes the wait return at once.
    do {
      if (abandoned_) {
        abandoned_spans_ += queue_.size();
        dropped_ += queue_.size();
        queue_.clear();
        break;
      }
      const std::size_t count = std::min(queue_.size(), options_.max_export_batch_size);
      std::vector<Queued> batch;
      batch.reserve(count);
      for (std::size_t i = 0; i < count; ++i) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      if (!batch.empty()) {
        lock.unlock();
        const std::size_t unsent = export_queued(std::move(batch));
        lock.lock();
        // Failed and unsent spans count too, otherwise a force_flush waiting for its target could
        // not finish.
        exported_ += count;
        abandoned_spans_ += unsent;
        dropped_ += unsent;
      }
    } while (drain && !queue_.empty());
    if (flush_requested_ && queue_.empty()) {
      flush_requested_ = false;
    }
    if (stopping_ && queue_.empty()) {
      worker_done_ = true;
      flushed_.notify_all();
      return;
    }
    flushed_.notify_all();
  }
}

// Only neighbours with equal resources are joined, which keeps queue order: resources A, A, B, A
// give three batches of 2, 1 and 1 spans. Equality includes attribute order.
std::size_t BatchSpanProcessor::export_queued(std::vector<Queued> queued) {
  // Spans of different providers (resources) go out in separate requests.
  std::size_t unsent = 0;
  std::size_t begin = 0;
  while (begin < queued.size()) {
    ExportBatch batch{queued[begin].resource, {}};
    std::size_t end = begin;
    while (end < queued.size()) {
      const Attributes& resource = queued[end].resource;
      bool same = resource.size() == batch.resource.size();
      for (std::size_t i = 0; same && i < resource.size(); ++i) {
        same = resource[i].key == batch.resource[i].key &&
               resource[i].value == batch.resource[i].value;
      }
      if (!same) {
        break;
      }
      batch.spans.push_back(std::move(queued[end].span));
      ++end;
    }
    if (!export_batch(batch)) {
      unsent += batch.spans.size();
    }
    begin = end;
  }
  return unsent;
}

bool BatchSpanProcessor::export_batch(const ExportBatch& batch) {
  std::stop_token stop;
  {
    std::lock_guard lock(mutex_);
    stop = export_stop_.get_token();
  }
  if (stop.stop_requested()) {
    return false;
  }
  try {
    exporter_->export_stoppable(batch, stop);
  } catch (...) {
    // A batch the shutdown gave up on is counted with the spans it left
    // behind, in one warning, not as a failure of its own.
    if (stop.stop_requested()) {
      return false;
    }
    log_export_failure(batch.spans.size());
    std::lock_guard lock(mutex_);
    ++failed_exports_;
  }
  // A failed export also returns true: it is counted in failed_exports_, while false is kept for
  // spans the stop left unsent.
  return true;
}

}  // namespace platform::otel
