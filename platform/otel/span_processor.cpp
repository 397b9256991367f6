#include "platform/otel/span_processor.hpp"

#include <exception>
#include <string>

#include "morv_core/logger_manager.hpp"

namespace platform::otel {
namespace {

const morv_core::Logger& logger() {
  static const morv_core::Logger instance = morv_core::LoggerManager().get_logger("platform.otel");
  return instance;
}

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
  if (options_.max_export_batch_size == 0) {
    options_.max_export_batch_size = 1;
  }
  worker_ = std::thread([this] { run(); });
}

BatchSpanProcessor::~BatchSpanProcessor() {
  shutdown();
}

void BatchSpanProcessor::on_end(const Attributes& resource, SpanData span) {
  std::lock_guard lock(mutex_);
  if (stopping_ || queue_.size() >= options_.max_queue_size) {
    ++dropped_;
    return;
  }
  queue_.push_back(Queued{resource, std::move(span)});
  ++enqueued_;
  if (queue_.size() >= options_.max_export_batch_size) {
    wake_.notify_one();
  }
}

void BatchSpanProcessor::force_flush() {
  std::unique_lock lock(mutex_);
  if (!worker_.joinable()) {
    return;
  }
  const std::uint64_t target = enqueued_;
  flush_requested_ = true;
  wake_.notify_one();
  flushed_.wait(lock, [&] { return exported_ >= target || !worker_.joinable(); });
}

void BatchSpanProcessor::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      return;
    }
    stopping_ = true;
  }
  wake_.notify_one();
  if (worker_.joinable()) {
    worker_.join();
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
    do {
      const std::size_t count = std::min(queue_.size(), options_.max_export_batch_size);
      std::vector<Queued> batch;
      batch.reserve(count);
      for (std::size_t i = 0; i < count; ++i) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      if (!batch.empty()) {
        lock.unlock();
        export_queued(std::move(batch));
        lock.lock();
        exported_ += count;
      }
    } while (drain && !queue_.empty());
    if (flush_requested_ && queue_.empty()) {
      flush_requested_ = false;
    }
    flushed_.notify_all();
    if (stopping_ && queue_.empty()) {
      return;
    }
  }
}

void BatchSpanProcessor::export_queued(std::vector<Queued> queued) {
  // Spans of different providers (resources) go out in separate requests.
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
    try {
      exporter_->export_spans(batch);
    } catch (...) {
      log_export_failure(batch.spans.size());
      std::lock_guard lock(mutex_);
      ++failed_exports_;
    }
    begin = end;
  }
}

}  // namespace platform::otel
