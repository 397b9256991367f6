#include "morv_core/concurrency.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detail/thread_context.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "morv_core/errors.hpp"

namespace morv_core::concurrency_detail {
namespace {

namespace asio = boost::asio;

// Set while a worker of the pool runs blocking work, so that `run_blocking`
// can tell a worker (allowed to block) from an event loop (not allowed).
thread_local bool in_worker = false;

asio::thread_pool& worker_pool() {
  static asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency()));
  return pool;
}

bool running_an_event_loop() {
  return !in_worker && asio::detail::thread_context::top_of_thread_call_stack() != nullptr;
}

}  // namespace

asio::awaitable<void> gather_all(std::vector<std::function<asio::awaitable<void>()>> tasks) {
  if (tasks.empty()) {
    co_return;
  }
  auto executor = co_await asio::this_coro::executor;
  using Operation = decltype(asio::co_spawn(executor, tasks[0](), asio::deferred));
  std::vector<Operation> operations;
  operations.reserve(tasks.size());
  for (auto& task : tasks) {
    operations.push_back(asio::co_spawn(executor, task(), asio::deferred));
  }
  auto [order, errors] =
      co_await asio::experimental::make_parallel_group(std::move(operations))
          .async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
  // The first failure in completion order is the cause; later ones are the
  // cancellations it triggered.
  for (const std::size_t index : order) {
    if (errors[index]) {
      std::rethrow_exception(errors[index]);
    }
  }
}

namespace {

// A named coroutine rather than a capturing coroutine lambda handed to
// co_spawn: g++ 12 destroys such a lambda's captures twice.
asio::awaitable<void> run_work(std::function<void()> work) {
  in_worker = true;
  try {
    work();
  } catch (...) {
    in_worker = false;
    throw;
  }
  in_worker = false;
  co_return;
}

}  // namespace

asio::awaitable<void> run_on_worker(std::function<void()> work) {
  co_await asio::co_spawn(worker_pool().get_executor(), run_work(std::move(work)),
                          asio::use_awaitable);
}

void run_blocking(std::function<asio::awaitable<void>()> make) {
  if (running_an_event_loop()) {
    throw RuntimeError(
        "syncify() cannot run an awaitable from a thread that is running an event loop");
  }
  asio::io_context context;
  auto done = asio::co_spawn(context, make(), asio::use_future);
  context.run();
  done.get();
}

}  // namespace morv_core::concurrency_detail
