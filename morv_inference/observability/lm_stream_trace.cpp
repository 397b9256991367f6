#include "morv_inference/observability/lm_stream_trace.hpp"

#include <algorithm>
#include <chrono>

#include "morv_inference/observability/tracing.hpp"

namespace morv_inference::observability {

double wall_clock_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

LMStreamTraceState::LMStreamTraceState(platform::otel::Span span, WallClock wall_clock)
    : span_(std::move(span)),
      wall_clock_(wall_clock ? std::move(wall_clock) : WallClock(wall_clock_seconds)) {}

void LMStreamTraceState::start_request() {
  if (first_chunk_recorded_) {
    return;
  }
  request_start_time_ = wall_clock_();
}

void LMStreamTraceState::record_first_chunk() {
  if (first_chunk_recorded_ || !request_start_time_) {
    return;
  }
  // Final before the write, so a failing span is never written to twice.
  first_chunk_recorded_ = true;
  const double elapsed = wall_clock_() - *request_start_time_;
  // A wall clock set back between the readings must not give a negative time.
  span_.set_attribute(SpanAttribute::RESPONSE_TIME_TO_FIRST_CHUNK, std::max(0.0, elapsed));
}

}  // namespace morv_inference::observability
