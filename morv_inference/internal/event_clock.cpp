#include "morv_inference/internal/event_clock.hpp"

#include <cmath>
#include <cstdint>

#if defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

namespace morv_inference::internal {

namespace {

using Clock = std::chrono::system_clock;

#if defined(__x86_64__)

// How long one reading of the system clock serves.
constexpr double kReadingNanos = 1'000'000;
// A rate is measured over at least this long, so that the reads' own jitter
// is a small share of it.
constexpr std::int64_t kMinRateSpanNanos = 1'000'000;
// A system clock read between two counter reads further apart than this was
// interrupted, and is read again: a normal read takes about a hundred ticks.
constexpr std::uint64_t kMaxReadTicks = 10'000;
constexpr int kReadAttempts = 3;
// Counter rates from 0.1 to 20 GHz, as nanoseconds a tick; a rate outside
// them is not taken.
constexpr double kMinNanosPerTick = 0.05;
constexpr double kMaxNanosPerTick = 10;
// A later rate that differs from the one in use by more than this share
// comes from a system clock set between two readings, and is not taken
// unless the next ones agree: NTP slews a clock by 0.05% at most.
constexpr double kMaxRateChange = 0.01;
constexpr int kRatesBeforeChange = 3;

bool has_invariant_counter() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (__get_cpuid(0x80000000, &eax, &ebx, &ecx, &edx) == 0 || eax < 0x80000007) {
    return false;
  }
  __get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx);
  return (edx & (1u << 8)) != 0;
}

struct Reading {
  std::uint64_t ticks = 0;
  Clock::time_point time;
};

Reading read_system_clock() noexcept {
  for (int attempt = 1;; ++attempt) {
    const std::uint64_t before = __rdtsc();
    const Clock::time_point time = Clock::now();
    const std::uint64_t after = __rdtsc();
    if (after >= before && after - before <= kMaxReadTicks) {
      return {before + (after - before) / 2, time};
    }
    if (attempt == kReadAttempts) {
      return {after, time};
    }
  }
}

// The rate as a 32.32 fixed-point multiplier, so that a read between
// readings takes an integer multiply and a shift: a reading serves at most
// a millisecond's ticks, whose product with the multiplier stays well below 2^64.
constexpr int kRateShift = 32;

struct ThreadClock {
  // The last reading, which the counter advances.
  Reading anchor;
  // The ticks one reading serves, at the measured rate; 0 until a rate is
  // measured (and always, without an invariant counter), which sends every
  // read to the system clock.
  std::uint64_t reading_ticks = 0;
  // Nanoseconds a tick, scaled by 2^kRateShift.
  std::uint64_t scaled_nanos_per_tick = 0;
  // Where the measurement of the next rate began; none before the first
  // reading (a counter is never read as 0).
  Reading base;
  double nanos_per_tick = 0;  // 0 until measured
  int disagreeing_rates = 0;
};

constinit thread_local ThreadClock clock_state;

void take_rate(ThreadClock& clock, double rate) {
  if (rate < kMinNanosPerTick || rate > kMaxNanosPerTick) {
    return;
  }
  if (clock.nanos_per_tick != 0 && std::abs(rate / clock.nanos_per_tick - 1) > kMaxRateChange &&
      ++clock.disagreeing_rates < kRatesBeforeChange) {
    return;
  }
  clock.disagreeing_rates = 0;
  clock.nanos_per_tick = rate;
  clock.scaled_nanos_per_tick = static_cast<std::uint64_t>(std::ldexp(rate, kRateShift));
  clock.reading_ticks = static_cast<std::uint64_t>(kReadingNanos / rate);
}

// Out of line, so that a read between readings saves and restores no
// registers for it.
[[gnu::noinline, gnu::cold]] Clock::time_point read_again(ThreadClock& clock) noexcept {
  static const bool counter = has_invariant_counter();
  if (!counter) {
    return Clock::now();
  }
  const Reading now = read_system_clock();
  if (clock.base.ticks == 0) {
    clock.base = now;
  }
  const std::int64_t span =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time - clock.base.time).count();
  if (span < 0 || now.ticks < clock.base.ticks) {
    clock.base = now;  // the clock was set back, or the counter jumped: start again
  } else if (span >= kMinRateSpanNanos && now.ticks > clock.base.ticks) {
    take_rate(clock, static_cast<double>(span) / static_cast<double>(now.ticks - clock.base.ticks));
    clock.base = now;
  }
  clock.anchor = now;
  return now.time;
}

#endif

}  // namespace

Clock::time_point event_clock_now() noexcept {
#if defined(__x86_64__)
  ThreadClock& clock = clock_state;
  // A counter behind the reading wraps to far more than a reading serves.
  const std::uint64_t elapsed = __rdtsc() - clock.anchor.ticks;
  if (elapsed < clock.reading_ticks) [[likely]] {
    const std::uint64_t nanos = (elapsed * clock.scaled_nanos_per_tick) >> kRateShift;
    return clock.anchor.time + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::nanoseconds(static_cast<std::int64_t>(nanos)));
  }
  return read_again(clock);
#else
  return Clock::now();
#endif
}

}  // namespace morv_inference::internal
