#include "morv_core/async_sync.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "morv_core/async_queue.hpp"
#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"

namespace morv_core {
namespace {

namespace asio = boost::asio;

TEST(AsyncMutex, SerialisesCoroutinesInArrivalOrder) {
  asio::io_context context;
  AsyncMutex mutex;
  std::vector<std::string> trace;
  auto worker = [&](std::string name) -> asio::awaitable<void> {
    AsyncLock lock = co_await mutex.scoped_lock();
    trace.push_back(name + "+");
    // Yield while holding the lock: the others must wait.
    co_await asio::post(context, asio::use_awaitable);
    trace.push_back(name + "-");
  };
  for (const char* name : {"a", "b", "c"}) {
    asio::co_spawn(context, worker(name), asio::detached);
  }
  context.run();
  EXPECT_EQ(trace, (std::vector<std::string>{"a+", "a-", "b+", "b-", "c+", "c-"}));
  EXPECT_FALSE(mutex.is_locked());
  EXPECT_TRUE(mutex.try_lock());
  EXPECT_FALSE(mutex.try_lock());
  mutex.unlock();
}

TEST(AsyncMutex, KeepsCountersExactAcrossThreads) {
  asio::thread_pool pool(4);
  AsyncMutex mutex;
  int counter = 0;
  for (int i = 0; i < 200; ++i) {
    asio::co_spawn(
        pool,
        [&]() -> asio::awaitable<void> {
          AsyncLock lock = co_await mutex.scoped_lock();
          const int seen = counter;
          co_await asio::post(asio::use_awaitable);
          counter = seen + 1;
        },
        asio::detached);
  }
  pool.join();
  EXPECT_EQ(counter, 200);
}

TEST(AsyncMutex, CancelledWaiterLeavesTheQueue) {
  asio::io_context context;
  AsyncMutex mutex;
  ASSERT_TRUE(mutex.try_lock());
  asio::cancellation_signal signal;
  std::exception_ptr outcome;
  asio::co_spawn(
      context, mutex.lock(),
      asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e) { outcome = e; }));
  context.poll();
  signal.emit(asio::cancellation_type::terminal);
  context.run();
  EXPECT_TRUE(is_cancellation(outcome));
  mutex.unlock();
  EXPECT_FALSE(mutex.is_locked());  // nobody was waiting any more
}

TEST(AsyncEvent, WakesEveryWaiterAndStaysSetUntilCleared) {
  asio::io_context context;
  AsyncEvent event;
  int woken = 0;
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          co_await event.wait();
          ++woken;
        },
        asio::detached);
  }
  context.poll();
  EXPECT_EQ(woken, 0);
  event.set();
  context.run();
  EXPECT_EQ(woken, 3);
  EXPECT_TRUE(event.is_set());
  event.clear();
  EXPECT_FALSE(event.is_set());
}

// The wake-up races the start of the wait: waiters are still on their way
// into `wait()` on four pool threads while another thread calls `set()`. A
// lost wake-up leaves a waiter parked for ever and the pool never joins.
TEST(AsyncEvent, WakeUpRacingTheStartOfTheWaitIsNeverLost) {
  for (int round = 0; round < 200; ++round) {
    asio::thread_pool pool(4);
    AsyncEvent event;
    std::atomic<int> woken{0};
    for (int i = 0; i < 8; ++i) {
      asio::co_spawn(
          pool,
          [&]() -> asio::awaitable<void> {
            co_await event.wait();
            ++woken;
          },
          asio::detached);
    }
    event.set();
    pool.join();
    ASSERT_EQ(woken.load(), 8) << "round " << round;
  }
}

// The same race for the mutex: every unlock hands over to a waiter that may
// not have suspended yet.
TEST(AsyncMutex, HandOverRacingTheStartOfTheWaitIsNeverLost) {
  for (int round = 0; round < 50; ++round) {
    asio::thread_pool pool(4);
    AsyncMutex mutex;
    int inside = 0;
    for (int i = 0; i < 16; ++i) {
      asio::co_spawn(
          pool,
          [&]() -> asio::awaitable<void> {
            auto lock = co_await mutex.scoped_lock();
            ++inside;
          },
          asio::detached);
    }
    pool.join();
    ASSERT_EQ(inside, 16) << "round " << round;
    EXPECT_FALSE(mutex.is_locked());
  }
}

// A wake-up from a thread of its own, for a waiter on a strand of a loop that
// ends as soon as that waiter has run: `run_sync` destroys its io_context
// then, maybe while the waking thread is still inside its post. Under the
// sanitizers, anything that thread touches of the loop after the handler
// could run (its copy of the strand, its wake-up of the scheduler) is a
// report; many rounds meet the narrow window.
TEST(AsyncEvent, AWakeUpFromAnotherThreadLeavesALoopThatEndsAtOnceUntouched) {
  for (int round = 0; round < 2000; ++round) {
    AsyncEvent event;
    std::thread setter;
    run_sync([&]() -> asio::awaitable<void> {
      const auto strand = asio::make_strand(co_await asio::this_coro::executor);
      co_await asio::co_spawn(
          strand,
          [&]() -> asio::awaitable<void> {
            setter = std::thread([&event] { event.set(); });
            co_await event.wait();
          },
          asio::use_awaitable);
    });
    setter.join();
  }
}

// The same through a queue, whose consumer also lets go of the queue itself
// as soon as it has its item.
TEST(AsyncQueue, APutFromAnotherThreadLeavesTheQueueAndItsLoopUntouched) {
  for (int round = 0; round < 500; ++round) {
    std::thread producer;
    const int got = run_sync([&]() -> asio::awaitable<int> {
      const auto strand = asio::make_strand(co_await asio::this_coro::executor);
      co_return co_await asio::co_spawn(
          strand,
          [&]() -> asio::awaitable<int> {
            auto queue = std::make_unique<AsyncQueue<int>>();
            producer = std::thread([&queue] { queue->put_nowait(7); });
            const int item = co_await queue->get();
            queue.reset();
            co_return item;
          },
          asio::use_awaitable);
    });
    producer.join();
    ASSERT_EQ(got, 7) << "round " << round;
  }
}

}  // namespace
}  // namespace morv_core
