// Measures how long a streaming model call waits for its first chunk.
//
// One state per streaming model call (one span); every attempt restarts the
// clock until a first chunk is recorded, then nothing changes any more:
//
//   LMStreamTraceState trace(span);
//   auto chain = OutputTransformerChain::from_configs(configs, emitter,
//                                                     [&trace] { trace.record_first_chunk(); });
//   trace.start_request();     // right before the provider call of each attempt
//
// The time is written once under "gen_ai.response.time_to_first_chunk" in
// seconds of the wall clock, never negative. An error of the span propagates;
// the state is already final by then.
#pragma once

#include <functional>
#include <optional>

#include "platform/otel/span.hpp"

namespace morv_inference::observability {

class LMStreamTraceState {
 public:
  // Seconds since the epoch.
  using WallClock = std::function<double()>;

  explicit LMStreamTraceState(platform::otel::Span span, WallClock wall_clock = {});

  // Start timing the current provider attempt.
  void start_request();
  // Record elapsed time when the first provider chunk arrives.
  void record_first_chunk();

 private:
  platform::otel::Span span_;
  WallClock wall_clock_;
  std::optional<double> request_start_time_;
  bool first_chunk_recorded_ = false;
};

// The system's wall clock in floating-point seconds since the epoch.
double wall_clock_seconds();

}  // namespace morv_inference::observability
