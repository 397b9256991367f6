/*
 * Checks the session state that coroutines share: its defaults, its accessors, its JSON form and
 * its termination signal. Plain values go through awaited getters and setters, while termination
 * is set and read synchronously and can also be awaited. The second test parks several waiters in
 * a task group and uses yields to fix the order in which they wait and wake.
 */
#include "morv_inference/realtime_session/schema/realtime_state.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_core/task_group.hpp"
#include "tests/support/run.hpp"

namespace morv_inference::realtime_session::schema {
namespace {

using boost::asio::awaitable;
using morv_core::Json;
using morv_core::TaskGroup;
using morv_core::TaskHandle;

TEST(RealtimeState, StartsWithItsDefaultsAndStoresValues) {
  RealtimeState state;
  // The closure is a temporary, yet its captures stay valid because run finishes the coroutine
  // within the same full expression.
  morv_test::run([&]() -> awaitable<void> {
    EXPECT_FALSE(co_await state.get_interruption());
    EXPECT_EQ(co_await state.get_console_mode(), RealtimeEventType::kActivity);
    EXPECT_TRUE((co_await state.get_session_handler()).is_null());
    co_await state.set_interruption(true);
    co_await state.set_console_mode(RealtimeEventType::kOutput);
    co_await state.set_session_handler("handle-1");
    EXPECT_TRUE(co_await state.get_interruption());
    EXPECT_EQ(co_await state.get_console_mode(), RealtimeEventType::kOutput);
    EXPECT_EQ(co_await state.get_session_handler(), "handle-1");
  }());
  EXPECT_FALSE(state.get_terminated());
  EXPECT_EQ(
      state.to_json(),
      (Json{{"interruption", true}, {"console_mode", "output"}, {"session_handler", "handle-1"}}));
  RealtimeState given(true, RealtimeEventType::kInput, "h");
  EXPECT_TRUE(given.interruption);
  EXPECT_EQ(given.session_handler, "h");
}

TEST(RealtimeState, OneTerminationWakesEveryWaiterOfThatStateOnly) {
  RealtimeState state;
  RealtimeState other;
  int woken = 0;
  bool other_woken = false;
  morv_test::run(morv_core::with_task_group([&](TaskGroup& group) -> awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      group.spawn([&]() -> awaitable<void> {
        co_await state.wait_terminated();
        ++woken;
      });
    }
    TaskHandle bystander = group.spawn([&]() -> awaitable<void> {
      co_await other.wait_terminated();
      other_woken = true;
    });
    // Gives the spawned tasks a turn to reach their waits, so the test covers waking parked
    // waiters and not just finding the flag set.
    co_await morv_core::yield_now();
    state.set_terminated();
    // Setting the flag again must be harmless: woken still ends at 3, one for each waiter.
    state.set_terminated();
    co_await morv_core::yield_now();
    co_await morv_core::yield_now();
    EXPECT_FALSE(other_woken);
    // Its state is never terminated, so this waiter has to be cancelled to end.
    bystander.cancel();
  }));
  EXPECT_EQ(woken, 3);
  EXPECT_TRUE(state.get_terminated());
  EXPECT_FALSE(other.get_terminated());
  // Already set: returns at once.
  morv_test::run(state.wait_terminated());
}

}  // namespace
}  // namespace morv_inference::realtime_session::schema
