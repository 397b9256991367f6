#include "morv_core/concurrency.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "morv_core/async_sync.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/task_group.hpp"
#include "tests/support/run.hpp"
#include "tests/support/worker_pool.hpp"

namespace morv_core {
namespace {

namespace asio = boost::asio;

using morv_test::run;

// Completes after `gate` is set, so that completion order differs from
// argument order without any timing.
asio::awaitable<int> after(AsyncEvent& gate, int value, AsyncEvent* done = nullptr) {
  co_await gate.wait();
  if (done != nullptr) {
    done->set();
  }
  co_return value;
}

TEST(ParallelGather, ResultsKeepArgumentOrder) {
  const auto results = run([]() -> asio::awaitable<std::vector<int>> {
    AsyncEvent first_done;
    AsyncEvent open;
    std::vector<asio::awaitable<int>> calls;
    calls.push_back(after(first_done, 1));  // finishes last
    calls.push_back(after(open, 2, &first_done));
    open.set();
    co_return co_await parallel_gather(std::move(calls));
  }());
  EXPECT_EQ(results, (std::vector<int>{1, 2}));
  EXPECT_TRUE(run(parallel_gather(std::vector<asio::awaitable<int>>{})).empty());
}

TEST(ParallelGather, TupleFormMixesTypes) {
  auto text = []() -> asio::awaitable<std::string> { co_return "a"; };
  auto nothing = []() -> asio::awaitable<void> { co_return; };
  auto number = []() -> asio::awaitable<int> { co_return 7; };
  const auto [a, none, seven] = run(parallel_gather(text(), nothing(), number()));
  EXPECT_EQ(a, "a");
  EXPECT_EQ(seven, 7);
  (void)none;
}

TEST(ParallelGather, FirstFailureReachesCallerAndCancelsOthers) {
  AsyncEvent never;
  bool other_cancelled = false;
  auto waits = [&]() -> asio::awaitable<int> {
    try {
      co_await never.wait();
    } catch (const boost::system::system_error& error) {
      other_cancelled = error.code() == asio::error::operation_aborted;
      throw;
    }
    co_return 0;
  };
  auto fails = []() -> asio::awaitable<int> {
    throw ValueError("bad item");
    co_return 0;
  };
  std::vector<asio::awaitable<int>> calls;
  calls.push_back(waits());
  calls.push_back(fails());
  try {
    run(parallel_gather(std::move(calls)));
    FAIL();
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "bad item");
  }
  EXPECT_TRUE(other_cancelled);
}

TEST(Asyncify, RunsOnAWorkerAndResumesOnTheCallersThread) {
  asio::io_context context;
  const auto loop_thread = std::this_thread::get_id();
  auto blocking =
      asyncify([](int a, int b) { return std::make_pair(a + b, std::this_thread::get_id()); });
  auto future = asio::co_spawn(
      context,
      [&]() -> asio::awaitable<std::pair<int, bool>> {
        const auto [sum, worker] = co_await blocking(2, 3);
        co_return std::make_pair(
            sum, worker != loop_thread && std::this_thread::get_id() == loop_thread);
      },
      asio::use_future);
  context.run();
  const auto [sum, placed_right] = future.get();
  EXPECT_EQ(sum, 5);
  EXPECT_TRUE(placed_right);
}

TEST(Asyncify, ErrorsRaiseAtTheAwait) {
  auto failing = asyncify([] { throw KeyError("gone"); });
  EXPECT_THROW(run(failing()), KeyError);
}

TEST(Syncify, RunsFromAThreadWithoutAnyContext) {
  auto add = syncify([](int a, int b) -> asio::awaitable<int> {
    auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);  // really suspends
    co_return a + b;
  });
  int result = 0;
  std::thread plain([&] { result = add(20, 22); });
  plain.join();
  EXPECT_EQ(result, 42);
  EXPECT_THROW(run_sync([]() -> asio::awaitable<void> {
                 throw ValueError("inner");
                 co_return;
               }),
               ValueError);
}

TEST(Syncify, RefusesToBlockARunningEventLoopButWorksInsideAsyncify) {
  auto lookup = syncify([]() -> asio::awaitable<int> { co_return 1; });
  EXPECT_THROW(run([&]() -> asio::awaitable<int> { co_return lookup(); }()), RuntimeError);
  auto in_worker = asyncify([&] { return lookup(); });
  EXPECT_EQ(run(in_worker()), 1);
  // The loop a worker's syncify runs is an event loop too.
  auto nested = syncify([&]() -> asio::awaitable<int> { co_return lookup(); });
  auto nested_in_worker = asyncify([&] { return nested(); });
  EXPECT_THROW(run(nested_in_worker()), RuntimeError);
}

// On a thread pool the awaitables of one gather still take turns, as on an
// event loop: they share plain state without locks, and a failure cancels the
// others from the thread they run on. Run under TSan, any overlap is a race.
template <typename T>
T run_on_pool(asio::awaitable<T> awaitable) {
  asio::thread_pool pool(4);
  auto future = asio::co_spawn(pool, std::move(awaitable), asio::use_future);
  pool.join();
  return future.get();
}

asio::awaitable<void> hop() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

TEST(ParallelGatherOnAThreadPool, AwaitablesTakeTurnsAndNestedGathersToo) {
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> trace;
    int counter = 0;
    std::atomic<int> inside{0};
    int overlaps = 0;
    auto step = [&](std::string name) -> asio::awaitable<std::string> {
      for (int i = 0; i < 3; ++i) {
        overlaps += ++inside != 1;
        trace.push_back(name);
        ++counter;
        --inside;
        co_await hop();
      }
      co_return name;
    };
    auto nested = [&](std::string name) -> asio::awaitable<std::string> {
      auto [a, b] = co_await parallel_gather(step(name + "a"), step(name + "b"));
      co_return a + b;
    };
    const auto results = run_on_pool([&]() -> asio::awaitable<std::vector<std::string>> {
      std::vector<asio::awaitable<std::string>> calls;
      for (const char* name : {"p", "q", "r", "s"}) {
        calls.push_back(nested(name));
      }
      co_return co_await parallel_gather(std::move(calls));
    }());
    ASSERT_EQ(results, (std::vector<std::string>{"papb", "qaqb", "rarb", "sasb"}));
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(trace.size(), 24u);
    EXPECT_EQ(counter, 24);
  }
}

// One failure cancels the rest: some wait on an event that is never set, one
// waits on blocking work that the failing awaitable releases as it fails, so
// the cancellation meets the worker finishing in every possible order.
TEST(ParallelGatherOnAThreadPool, FailureCancelsWaitersAndBlockingWorkSafely) {
  for (int round = 0; round < 50; ++round) {
    AsyncEvent never;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> work_finished{false};
    auto blocking = asyncify([released, &work_finished] {
      released.wait();
      work_finished = true;
      return 1;
    });
    auto waits = [&]() -> asio::awaitable<int> {
      co_await never.wait();
      co_return 0;
    };
    auto works = [&]() -> asio::awaitable<int> {
      const int value = co_await blocking();
      co_await hop();  // where a cancellation that came meanwhile surfaces
      co_return value;
    };
    auto fails = [&]() -> asio::awaitable<int> {
      co_await hop();
      release.set_value();
      throw ValueError("bad tool");
    };
    std::string raised;
    run_on_pool([&]() -> asio::awaitable<void> {
      std::vector<asio::awaitable<int>> calls;
      calls.push_back(waits());
      calls.push_back(works());
      calls.push_back(fails());
      calls.push_back(waits());
      try {
        co_await parallel_gather(std::move(calls));
      } catch (const ValueError& error) {
        raised = error.what();
      }
      // The worker never outlives the await that started it.
      EXPECT_TRUE(work_finished.load());
    }());
    ASSERT_EQ(raised, "bad tool") << "round " << round;
  }
}

// A gather cancelled from outside (its sibling failed) cancels its own
// awaitables on their executor and reports the cancellation.
TEST(ParallelGatherOnAThreadPool, CancellationFromOutsideReachesNestedAwaitables) {
  for (int round = 0; round < 50; ++round) {
    AsyncEvent never;
    std::atomic<int> aborted{0};
    auto waits = [&]() -> asio::awaitable<void> {
      try {
        co_await never.wait();
      } catch (const boost::system::system_error& error) {
        if (error.code() == asio::error::operation_aborted) {
          ++aborted;
        }
        throw;
      }
    };
    auto inner = [&]() -> asio::awaitable<void> {
      co_await parallel_gather(waits(), waits(), waits());
    };
    auto fails = []() -> asio::awaitable<void> {
      co_await hop();
      throw KeyError("gone");
    };
    EXPECT_THROW(run_on_pool(parallel_gather(inner(), fails())), KeyError);
    ASSERT_EQ(aborted.load(), 3) << "round " << round;
  }
}

// The awaitable holds what it needs: the asyncified callable may be gone
// before the call is awaited, and may be move-only.
TEST(Asyncify, PendingCallOutlivesTheWrapper) {
  std::optional<asio::awaitable<std::string>> pending;
  std::optional<asio::awaitable<int>> doubled;
  {
    auto shout = asyncify([suffix = std::string("!")](std::string text) { return text + suffix; });
    pending.emplace(shout("hey"));
    auto twice = asyncify([factor = std::make_unique<int>(2)](int x) { return *factor * x; });
    doubled.emplace(twice(21));
  }
  EXPECT_EQ(run_on_pool(std::move(*pending)), "hey!");
  EXPECT_EQ(run_on_pool(std::move(*doubled)), 42);
}

// Callers of stoppable work: the first `workers` hold every worker until
// their stop (and then `linger`), the others wait behind them with work that
// only counts that it ran. Each caller has a signal of its own to leave by.
struct HeldWorkers {
  explicit HeldWorkers(
      asio::io_context& context, std::size_t callers, std::function<void()> linger = [] {})
      : leave(callers),
        hold(asyncify_stoppable([this, linger](std::stop_token stop) {
          ++holding;
          std::promise<void> asked;
          const std::stop_callback on_stop(stop, [&asked] { asked.set_value(); });
          asked.get_future().wait();
          linger();
          ++stopped;
          return 1;
        })),
        late(asyncify_stoppable([this](std::stop_token, int value) {
          ++ran_late;
          return value;
        })) {
    for (std::size_t i = 0; i < callers; ++i) {
      calls.push_back(
          asio::co_spawn(context, i < workers ? hold() : late(static_cast<int>(i)),
                         asio::bind_cancellation_slot(leave[i].slot(), asio::use_future)));
    }
  }

  asio::awaitable<void> all_holding() const {
    while (holding.load() < workers) {
      co_await sleep_for(0.01);
    }
  }

  // After the loop ran: every caller left raising the cancellation, each
  // holder was stopped, and no queued work ran.
  void expect_every_caller_left() {
    for (auto& call : calls) {
      try {
        call.get();
        ADD_FAILURE() << "a caller that left got a result";
      } catch (const boost::system::system_error& error) {
        EXPECT_EQ(error.code(), asio::error::operation_aborted);
      }
    }
    ASSERT_TRUE(morv_test::workers_drained());
    EXPECT_EQ(stopped.load(), workers);
    EXPECT_EQ(ran_late.load(), 0);
  }

  const std::size_t workers = worker_count();
  std::atomic<std::size_t> holding{0};
  std::atomic<std::size_t> stopped{0};
  std::atomic<int> ran_late{0};
  std::vector<asio::cancellation_signal> leave;
  std::function<asio::awaitable<int>()> hold;
  std::function<asio::awaitable<int>(int)> late;
  std::vector<std::future<int>> calls;
};

// Callers that leave are not waited for: the work that holds a worker is
// asked to stop and ends when it heeds that, and the work still queued behind
// it never runs. A caller that stays gets its result.
TEST(AsyncifyStoppable, ACallerThatLeavesIsNotWaitedForAndQueuedWorkNeverRuns) {
  asio::io_context context;
  HeldWorkers pool(context, worker_count() + 3);
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        co_await pool.all_holding();
        // All leave in one turn, the holders first: the workers their stops
        // free find the queued work abandoned.
        for (auto& signal : pool.leave) {
          signal.emit(asio::cancellation_type::terminal);
        }
      },
      asio::detached);
  context.run();
  pool.expect_every_caller_left();

  EXPECT_EQ(run(pool.late(7)), 7);
  auto failing = asyncify_stoppable([](std::stop_token) { throw KeyError("gone"); });
  EXPECT_THROW(run(failing()), KeyError);
}

// Deadlines that fall together but not in one turn of the loop: the holders'
// fall first, and each holder, once stopped, frees its worker only after the
// deadlines of the callers queued behind it have passed too, while the loop
// is still busy with other work and has not handled them yet. The worker
// then finds those callers gone all the same: it asks the caller's loop
// before starting, after every deadline already due there.
TEST(AsyncifyStoppable, AWorkerFreedAtOneDeadlineStartsNoCallerWhoseDeadlineHasPassed) {
  using Clock = std::chrono::steady_clock;
  // Set before any holder can be stopped.
  Clock::time_point queued_deadline;
  asio::io_context context;
  HeldWorkers pool(context, worker_count() + 4, [&queued_deadline] {
    std::this_thread::sleep_until(queued_deadline + std::chrono::milliseconds(5));
  });
  std::vector<std::unique_ptr<asio::steady_timer>> deadlines;
  asio::steady_timer busy(context);
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        co_await pool.all_holding();
        const Clock::time_point holders_deadline = Clock::now() + std::chrono::milliseconds(20);
        queued_deadline = holders_deadline + std::chrono::milliseconds(40);
        for (std::size_t i = 0; i < pool.leave.size(); ++i) {
          auto& deadline = deadlines.emplace_back(std::make_unique<asio::steady_timer>(
              context, i < pool.workers ? holders_deadline : queued_deadline));
          deadline->async_wait([&pool, i](const boost::system::error_code&) {
            pool.leave[i].emit(asio::cancellation_type::terminal);
          });
        }
        // Other work holds the loop from before the queued callers' deadline
        // until well after the freed workers came for more.
        busy.expires_at(queued_deadline - std::chrono::milliseconds(20));
        busy.async_wait([&](const boost::system::error_code&) {
          std::this_thread::sleep_until(queued_deadline + std::chrono::milliseconds(100));
        });
      },
      asio::detached);
  context.run();
  pool.expect_every_caller_left();
}

// A stop from another thread ends the awaitable where it waits; one that
// came first means the awaitable is never made. Neither lifts the refusal to
// block a running event loop.
TEST(Syncify, AStopEndsTheAwaitableAndTheLoopGuardHoldsOnEveryPath) {
  // On the heap: on the stack, g++ 12 reads the stop source once before it
  // is made.
  const auto stop = std::make_unique<std::stop_source>();
  std::promise<void> waiting;
  std::thread stopper([&] {
    waiting.get_future().wait();
    stop->request_stop();
  });
  auto forever = [&]() -> asio::awaitable<int> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    waiting.set_value();
    co_await timer.async_wait(asio::use_awaitable);
    co_return 1;
  };
  try {
    run_sync(forever, stop->get_token());
    ADD_FAILURE() << "a stopped awaitable gave a result";
  } catch (const boost::system::system_error& error) {
    EXPECT_EQ(error.code(), asio::error::operation_aborted);
  }
  stopper.join();

  bool made = false;
  auto noted = [&]() -> asio::awaitable<int> {
    made = true;
    co_return 1;
  };
  EXPECT_THROW(run_sync(noted, stop->get_token()), boost::system::system_error);
  EXPECT_FALSE(made);

  const auto unused = std::make_unique<std::stop_source>();
  EXPECT_THROW(
      run([&]() -> asio::awaitable<int> { co_return run_sync(noted, unused->get_token()); }()),
      RuntimeError);
  EXPECT_FALSE(made);
  auto in_worker =
      asyncify_stoppable([&](std::stop_token token) { return run_sync(noted, std::move(token)); });
  EXPECT_EQ(run(in_worker()), 1);
  EXPECT_TRUE(made);
}

}  // namespace
}  // namespace morv_core
