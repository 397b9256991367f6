// Cost of translating a raw provider error, as a ratio to the cost of
// raising and catching that error (measured in the same run).
#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>

#include "morv_inference/exceptions/error_translator.hpp"
#include "platform/raw_provider_error.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using morv_inference::exceptions::InvokerErrorTranslator;
using morv_inference::schema::ModelProvider;

platform::RawProviderError make_error(std::string class_path, std::string message,
                                      std::optional<std::string> code) {
  platform::RawProviderErrorInfo info;
  info.class_path = std::move(class_path);
  info.message = std::move(message);
  info.status_code = 429;
  info.code = std::move(code);
  return platform::RawProviderError(std::move(info));
}

// Nanoseconds to raise and catch one provider error.
double raise_baseline_ns(const platform::RawProviderError& error) {
  constexpr int kRounds = 20000;
  const auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    try {
      throw error;
    } catch (const platform::RawProviderError& caught) {
      benchmark::DoNotOptimize(&caught);
    }
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRounds;
}

void run_translation(benchmark::State& state, const platform::RawProviderError& error) {
  const InvokerErrorTranslator translate(ModelProvider::kOpenAI, "OpenAILMInvoker");
  const std::exception_ptr raw = std::make_exception_ptr(error);
  const double baseline = raise_baseline_ns(error);
  double total_ns = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(translate(raw));
    const auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    total_ns += elapsed;
    state.SetIterationTime(elapsed / 1e9);
  }
  state.counters["ratio_to_raise"] = total_ns / static_cast<double>(state.iterations()) / baseline;
}

// Decided by the first stage: the error code.
void BM_TranslateByErrorCode(benchmark::State& state) {
  run_translation(state, make_error("openai.RateLimitError", "Slow down", "rate_limit_exceeded"));
}
BENCHMARK(BM_TranslateByErrorCode)->UseManualTime();

// Every message pattern is tried before the status decides.
void BM_TranslateAfterAllPatterns(benchmark::State& state) {
  run_translation(state,
                  make_error("openai.APIStatusError",
                             "The server could not process this payload in time", std::nullopt));
}
BENCHMARK(BM_TranslateAfterAllPatterns)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
