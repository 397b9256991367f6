// The state behind a recording span. Not for library users.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "platform/otel/span.hpp"

namespace platform::otel {

class TracerProvider;

class SpanRecorder {
 public:
  SpanRecorder(std::shared_ptr<TracerProvider> provider, SpanData data);
  // A span nobody ended ends when its last handle goes.
  ~SpanRecorder();
  SpanRecorder(const SpanRecorder&) = delete;
  SpanRecorder& operator=(const SpanRecorder&) = delete;

  SpanContext context() const;
  void set_attribute(std::string_view key, AttributeValue value);
  void add_event(std::string_view name, Attributes attributes);
  void set_status(StatusCode code, std::string_view description);
  void end();

 private:
  std::shared_ptr<TracerProvider> provider_;
  mutable std::mutex mutex_;
  SpanData data_;
  bool ended_ = false;
};

// Nanoseconds since the epoch, from the system clock.
std::uint64_t now_unix_nano();
// Random lower-case hexadecimal of `bytes` bytes, never all zeros.
std::string random_hex_id(std::size_t bytes);

}  // namespace platform::otel
