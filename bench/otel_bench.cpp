// Cost of a model-call span while no tracer provider is installed, as a ratio
// to the cost of building the span's name (measured in the same run): the
// price every call pays when tracing is off.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "morv_inference/observability/tracing.hpp"
#include "platform/otel/tracer.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using morv_inference::observability::SpanAttribute;

const std::string kModel = "gpt-5-nano";

// Nanoseconds to build "chat <model>", which a call does with or without
// tracing.
double name_baseline_ns() {
  constexpr int kRounds = 200000;
  const auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    std::string name = "chat " + kModel;
    benchmark::DoNotOptimize(name.data());
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRounds;
}

void BM_SpanWithoutTracer(benchmark::State& state) {
  platform::otel::reset_tracer_provider();
  platform::otel::Tracer& tracer = morv_inference::observability::get_tracer();
  const double baseline = name_baseline_ns();
  double total_ns = 0;
  // Spans are timed in groups so that reading the clock does not dominate.
  constexpr int kSpansPerIteration = 100;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kSpansPerIteration; ++i) {
      platform::otel::Span span =
          tracer.start_span("chat", {.kind = platform::otel::SpanKind::kClient});
      span.set_attribute(SpanAttribute::OPERATION_NAME, "chat");
      span.set_attribute(SpanAttribute::REQUEST_MODEL, kModel);
      span.set_attribute(SpanAttribute::REQUEST_STREAM, true);
      span.set_attribute(SpanAttribute::USAGE_INPUT_TOKENS, std::int64_t{120});
      span.set_attribute(SpanAttribute::USAGE_OUTPUT_TOKENS, std::int64_t{48});
      span.end();
      benchmark::DoNotOptimize(span);
    }
    const auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    total_ns += elapsed;
    state.SetIterationTime(elapsed / 1e9 / kSpansPerIteration);
  }
  const double per_span = total_ns / static_cast<double>(state.iterations()) / kSpansPerIteration;
  state.counters["ns_per_span"] = per_span;
  state.counters["ratio_to_name"] = per_span / baseline;
}
BENCHMARK(BM_SpanWithoutTracer)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
