/*
 * Tests AsyncQueue and TaskGroup, mostly by running a group whose body spawns tasks and recording
 * who finished or was cancelled. Tasks that hang on an event nobody sets make cancellation
 * visible, and yield_now steers the order in which body and tasks proceed. The group waits for its
 * tasks, cancels the rest when one fails, and raises the collected errors together. Tests on a
 * thread pool repeat the basics where handlers can run in parallel.
 */
#include "morv_core/task_group.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <string>
#include <vector>

#include "morv_core/async_queue.hpp"
#include "morv_core/async_sync.hpp"
#include "morv_core/errors.hpp"
#include "tests/support/run.hpp"

namespace morv_core {
namespace {

namespace asio = boost::asio;
using asio::awaitable;

// Waits on an event nobody sets: ends only by cancellation.
awaitable<void> wait_forever(std::vector<std::string>& trace, std::string name) {
  // The event belongs to this coroutine alone, so no other code can set it. The trace is held by
  // reference and has to outlive the task.
  AsyncEvent never;
  try {
    co_await never.wait();
  } catch (...) {
    trace.push_back(name + " cancelled");
    // The cancellation has to travel on, or the group would take the task as having ended
    // normally.
    throw;
  }
}

// Runs a group to its end and returns the exception it raised, or null if it ended normally, so
// that tests can examine the error afterwards.
std::exception_ptr outcome_of(std::function<awaitable<void>(TaskGroup&)> body) {
  try {
    morv_test::run(with_task_group(std::move(body)));
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(AsyncQueue, DeliversInOrderAndWakesAWaitingConsumer) {
  AsyncQueue<int> queue;
  std::vector<int> seen;
  morv_test::run(with_task_group([&](TaskGroup& group) -> awaitable<void> {
    TaskHandle consumer = group.spawn([&]() -> awaitable<void> {
      for (int i = 0; i < 3; ++i) {
        seen.push_back(co_await queue.get());
      }
    });
    co_await yield_now();  // the consumer now waits on an empty queue
    // The consumer is already suspended, so this put has to wake it; items put before it started
    // would not test that.
    queue.put_nowait(1);
    co_await queue.put(2);
    queue.put_nowait(3);
    co_await consumer.wait();
  }));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(queue.empty());
  EXPECT_FALSE(queue.get_nowait().has_value());
}

TEST(AsyncQueue, CancelledConsumerTakesNothing) {
  AsyncQueue<int> queue;
  std::exception_ptr error = outcome_of([&](TaskGroup& group) -> awaitable<void> {
    TaskHandle consumer = group.spawn([&]() -> awaitable<void> { co_await queue.get(); });
    co_await yield_now();
    consumer.cancel();
    // Waiting on a cancelled task raises its cancellation in the body, which then becomes the
    // outcome of the whole group.
    co_await consumer.wait();
  });
  EXPECT_TRUE(is_cancellation(error));
  // Had the cancelled consumer stayed registered as a waiter, it could have taken this item; the 7
  // must still be in the queue.
  queue.put_nowait(7);
  EXPECT_EQ(queue.get_nowait(), 7);
}

TEST(AsyncQueue, ProducersOnOtherThreadsAreNeverLost) {
  asio::thread_pool pool(4);
  AsyncQueue<int> queue;
  constexpr int kItems = 2000;
  auto consumer = asio::co_spawn(
      pool,
      [&]() -> awaitable<long> {
        long sum = 0;
        for (int i = 0; i < kItems; ++i) {
          sum += co_await queue.get();
        }
        co_return sum;
      },
      asio::use_future);
  for (int i = 1; i <= kItems; ++i) {
    asio::post(pool, [&queue, i] { queue.put_nowait(i); });
  }
  // The values 1 to 2000 sum to 2000 * 2001 / 2 = 2001000. A lost item would leave the consumer
  // waiting, so this call would hang instead of returning a smaller sum. Waiting here also keeps
  // the queue alive until the consumer has finished.
  EXPECT_EQ(consumer.get(), long{kItems} * (kItems + 1) / 2);
  pool.join();
}

TEST(TaskGroup, NormalBodyAwaitsItsTasks) {
  std::vector<std::string> trace;
  morv_test::run(with_task_group([&](TaskGroup& group) -> awaitable<void> {
    group.spawn([&]() -> awaitable<void> {
      // The two yields let the body finish first, so "task done" in the trace proves that the
      // group waited for a task after its body had returned.
      co_await yield_now();
      co_await yield_now();
      trace.push_back("task done");
    });
    trace.push_back("body done");
    co_return;
  }));
  EXPECT_EQ(trace, (std::vector<std::string>{"body done", "task done"}));
}

TEST(TaskGroup, BodyCancellationStopsTasksAndPropagates) {
  std::vector<std::string> trace;
  std::exception_ptr error = outcome_of([&](TaskGroup& group) -> awaitable<void> {
    group.spawn([&] { return wait_forever(trace, "reader"); });
    TaskHandle sender = group.spawn([&]() -> awaitable<void> {
      co_await yield_now();
      throw_cancelled();
    });
    // The sender's cancellation is raised here in the body, which skips the next line and makes
    // the group cancel the reader as well.
    co_await sender.wait();
    trace.push_back("not reached");
  });
  EXPECT_TRUE(is_cancellation(error));
  EXPECT_EQ(trace, (std::vector<std::string>{"reader cancelled"}));
}

TEST(TaskGroup, TaskErrorsAreGatheredAndCancelTheRest) {
  std::vector<std::string> trace;
  std::exception_ptr error = outcome_of([&](TaskGroup& group) -> awaitable<void> {
    group.spawn([&] { return wait_forever(trace, "reader"); });
    group.spawn([]() -> awaitable<void> {
      co_await yield_now();
      throw RuntimeError("device lost");
    });
    // The body is still waiting when the task fails, so the group must cancel it. That
    // cancellation is a consequence and not an error of its own, which is why just one
    // sub-exception is reported.
    co_await wait_forever(trace, "body");
  });
  ASSERT_TRUE(error);
  try {
    std::rethrow_exception(error);
  } catch (const ExceptionGroup& group) {
    EXPECT_STREQ(group.what(), "unhandled errors in a TaskGroup (1 sub-exception)");
    ASSERT_EQ(group.exceptions().size(), 1u);
    EXPECT_EQ(exception_type_name(group.exceptions()[0]), "RuntimeError");
  }
  EXPECT_EQ(trace.size(), 2u);
  // Both must have been cancelled, but the order between them is left open here.
  EXPECT_NE(std::find(trace.begin(), trace.end(), "body cancelled"), trace.end());
  EXPECT_NE(std::find(trace.begin(), trace.end(), "reader cancelled"), trace.end());
}

TEST(TaskGroup, TaskEndingByCancellationIsQuiet) {
  int finished = 0;
  morv_test::run(with_task_group([&](TaskGroup& group) -> awaitable<void> {
    group.spawn([]() -> awaitable<void> {
      // A task that ends by cancellation without being asked to is not a failure: its sibling
      // still gets to finish, and the group raises nothing.
      throw_cancelled();
      co_return;
    });
    group.spawn([&]() -> awaitable<void> {
      co_await yield_now();
      ++finished;
    });
    co_return;
  }));
  EXPECT_EQ(finished, 1);
}

TEST(TaskGroup, BodyErrorAfterTaskErrorsComesLast) {
  std::exception_ptr error = outcome_of([&](TaskGroup& group) -> awaitable<void> {
    group.spawn([]() -> awaitable<void> {
      throw ValueError("first");
      co_return;
    });
    // The body swallows the cancellation caused by the task's failure and then throws an error of
    // its own. Both errors are kept, the task's first and the body's last.
    try {
      AsyncEvent never;
      co_await never.wait();
    } catch (...) {
    }
    throw TypeError("second");
  });
  try {
    std::rethrow_exception(error);
  } catch (const ExceptionGroup& group) {
    EXPECT_STREQ(group.what(), "unhandled errors in a TaskGroup (2 sub-exceptions)");
    ASSERT_EQ(group.exceptions().size(), 2u);
    EXPECT_EQ(exception_type_name(group.exceptions()[0]), "ValueError");
    EXPECT_EQ(exception_type_name(group.exceptions()[1]), "TypeError");
  }
}

TEST(TaskGroup, OuterCancellationReachesBodyAndTasks) {
  asio::io_context context;
  asio::cancellation_signal signal;
  std::vector<std::string> trace;
  std::exception_ptr outcome;
  bool finished = false;
  asio::co_spawn(context, with_task_group([&](TaskGroup& group) -> awaitable<void> {
                   group.spawn([&] { return wait_forever(trace, "task"); });
                   co_await wait_forever(trace, "body");
                 }),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr error) {
                   outcome = error;
                   finished = true;
                 }));
  // Runs whatever is ready without blocking, so the body and the task are both suspended on their
  // events before the signal is sent.
  context.poll();
  signal.emit(asio::cancellation_type::all);
  context.run();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(is_cancellation(outcome));
  // The order matters here: the cancellation reaches the body first, and its tasks are cancelled
  // after it.
  EXPECT_EQ(trace, (std::vector<std::string>{"body cancelled", "task cancelled"}));
}

TEST(TaskGroup, RunsOnAThreadPoolWithoutRaces) {
  asio::thread_pool pool(4);
  int counter = 0;
  auto done = asio::co_spawn(pool, with_task_group([&](TaskGroup& group) -> awaitable<void> {
                               for (int i = 0; i < 100; ++i) {
                                 group.spawn([&]() -> awaitable<void> {
                                   co_await yield_now();
                                   ++counter;  // tasks take turns on one strand
                                 });
                               }
                               co_return;
                             }),
                             asio::use_future);
  // The future becomes ready only when the group has ended, and so after all 100 tasks. The plain
  // int can then be read without a lock.
  done.get();
  pool.join();
  EXPECT_EQ(counter, 100);
}

}  // namespace
}  // namespace morv_core
