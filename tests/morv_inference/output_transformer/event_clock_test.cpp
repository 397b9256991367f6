#include "morv_inference/internal/event_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using std::chrono::microseconds;
using std::chrono::system_clock;

// Read in bursts, as a stream reads it, and after pauses longer than one
// reading serves: every value falls where the system clock says it should,
// to within far less than a rate off by a few percent would put it.
TEST(EventClock, KeepsToTheSystemClockInBurstsAndAfterPauses) {
  constexpr microseconds kTolerance(50);
  int checked = 0;
  for (int burst = 0; burst < 6; ++burst) {
    const auto until = system_clock::now() + std::chrono::milliseconds(4);
    while (system_clock::now() < until) {
      const auto before = system_clock::now();
      const auto stamped = morv_inference::internal::event_clock_now();
      const auto after = system_clock::now();
      ASSERT_GE(stamped, before - kTolerance) << "reading " << checked;
      ASSERT_LE(stamped, after + kTolerance) << "reading " << checked;
      ++checked;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  EXPECT_GT(checked, 100);
}

// Each thread keeps its own readings.
TEST(EventClock, ReadsOnAThreadOfItsOwn) {
  system_clock::time_point before;
  system_clock::time_point stamped;
  system_clock::time_point after;
  std::thread([&] {
    before = system_clock::now();
    stamped = morv_inference::internal::event_clock_now();
    after = system_clock::now();
  }).join();
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, after);
}

}  // namespace
