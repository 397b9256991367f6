#include "morv_core/concurrency.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>
#include <thread>

#include "morv_core/async_sync.hpp"
#include "morv_core/errors.hpp"
#include "tests/support/run.hpp"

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
}

}  // namespace
}  // namespace morv_core
