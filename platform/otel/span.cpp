/*
 * Records one operation in a SpanData guarded by a mutex and hands it to the tracer provider at
 * most once, when the span ends. Span forwards to a SpanRecorder that copies of the handle share,
 * and the recorder's destructor ends a span that was not ended explicitly. Ending moves the record
 * out under the lock and calls the provider after releasing it; later writes find the ended flag
 * and return.
 */
#include "platform/otel/span.hpp"

#include <chrono>
#include <random>

#include "platform/otel/internal/span_recorder.hpp"
#include "platform/otel/tracer.hpp"

namespace platform::otel {

const AttributeValue* SpanData::attribute(std::string_view key) const {
  for (const Attribute& attribute : attributes) {
    if (attribute.key == key) {
      return &attribute.value;
    }
  }
  return nullptr;
}

std::uint64_t now_unix_nano() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Each byte gives two digits, high half first: 0xa3 becomes "a3", and 8 bytes give the 16 digits
// of a span id. An id of zeros only is invalid in OpenTelemetry, so it is drawn again; `bytes`
// must be at least 1, since an empty id would repeat the loop forever.
std::string random_hex_id(std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // One generator per thread keeps id generation lock-free; it is never held
  // across a suspension.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::string id;
  do {
    id.clear();
    for (std::size_t i = 0; i < bytes; ++i) {
      const auto byte = static_cast<unsigned>(generator() & 0xffu);
      id += kDigits[byte >> 4];
      id += kDigits[byte & 0x0fu];
    }
  } while (id.find_first_not_of('0') == std::string::npos);
  return id;
}

SpanRecorder::SpanRecorder(std::shared_ptr<TracerProvider> provider, SpanData data)
    : provider_(std::move(provider)), data_(std::move(data)) {}

SpanRecorder::~SpanRecorder() {
  end();
}

SpanContext SpanRecorder::context() const {
  // Copied under the lock because end() leaves data_ moved from until it puts the context back.
  std::lock_guard lock(mutex_);
  return data_.context;
}

void SpanRecorder::set_attribute(std::string_view key, AttributeValue value) {
  std::lock_guard lock(mutex_);
  if (ended_) {
    return;
  }
  for (Attribute& attribute : data_.attributes) {
    if (attribute.key == key) {
      attribute.value = std::move(value);
      return;
    }
  }
  data_.attributes.emplace_back(std::string(key), std::move(value));
}

void SpanRecorder::add_event(std::string_view name, Attributes attributes) {
  std::lock_guard lock(mutex_);
  if (ended_) {
    return;
  }
  data_.events.push_back(SpanEvent{std::string(name), now_unix_nano(), std::move(attributes)});
}

void SpanRecorder::set_status(StatusCode code, std::string_view description) {
  std::lock_guard lock(mutex_);
  if (ended_) {
    return;
  }
  data_.status = code;
  // kError with "timeout" followed by kOk leaves the message empty.
  data_.status_message = code == StatusCode::kError ? std::string(description) : std::string();
}

void SpanRecorder::end() {
  SpanData finished;
  {
    std::lock_guard lock(mutex_);
    if (ended_) {
      return;
    }
    // Set under the lock, so of two threads ending the span only one gets past the test above.
    ended_ = true;
    data_.end_time_unix_nano = now_unix_nano();
    finished = std::move(data_);
    // An ended span still names its place in the trace: spans may yet be
    // started under it.
    data_.context = finished.context;
  }
  // The destructor also comes through here, and an exception leaving it would terminate the
  // process.
  try {
    provider_->on_end(std::move(finished));
  } catch (...) {
    // Tracing never fails the traced operation; processors log their own
    // failures.
  }
}

bool Span::is_recording() const noexcept {
  return recorder_ != nullptr;
}

SpanContext Span::context() const {
  return recorder_ ? recorder_->context() : SpanContext{};
}

void Span::record_attribute(std::string_view key, AttributeValue value) {
  recorder_->set_attribute(key, std::move(value));
}

void Span::add_event(std::string_view name, Attributes attributes) {
  if (recorder_) {
    recorder_->add_event(name, std::move(attributes));
  }
}

void Span::set_status(StatusCode code, std::string_view description) {
  if (recorder_) {
    recorder_->set_status(code, description);
  }
}

void Span::record_end() {
  recorder_->end();
}

}  // namespace platform::otel
