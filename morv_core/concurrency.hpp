// Running awaitables together, blocking work off the event loop, and
// awaitables from blocking code.
//
// parallel_gather: runs awaitables concurrently on the caller's executor and
//   returns their results in argument order. The first failure reaches the
//   caller and cancels the others (which are awaited before it is raised).
//   The awaitables take turns on one strand of that executor, as on an event
//   loop: on a thread pool too, no two of them run at once, so they may share
//   plain state, and a cancellation reaches each on the thread it runs on.
//     std::vector<Json> all = co_await parallel_gather(std::move(calls));
//     auto [a, b] = co_await parallel_gather(first(), second());  // a tuple
//   A `void` awaitable contributes `std::monostate` to the tuple form.
//
// asyncify: wraps a blocking callable so that awaiting it runs the callable on
//   a bounded, process-wide worker pool (`worker_count()` threads) and resumes
//   on the caller's executor with its result or its error. The awaitable owns
//   copies of the callable and its arguments. A blocking call cannot be
//   interrupted: cancelling the caller takes effect once the call has
//   returned, at the caller's next suspension, so nothing the call refers to
//   is released while it runs.
//     auto read = asyncify([](std::string path) { return slurp(path); });
//     std::string text = co_await read("a.txt");
//
// asyncify_stoppable: the same for blocking work that a caller may abandon.
//   The callable takes a `std::stop_token` before its arguments. A caller
//   cancelled before the work returns does not wait for it: a stop is
//   requested, the caller resumes at once raising the cancellation, and the
//   work ends on its worker when it heeds the token; it refers to nothing of
//   the caller's, since it owns its callable, its arguments and its result.
//   A worker starts work only for a caller still waiting at that moment, as
//   the caller's executor sees it: the worker asks there first, after every
//   timer of that executor already due, so a caller whose deadline has
//   passed is never started, even when the deadline that freed the worker
//   fell a moment before its own. The stop reaches running work through the
//   caller's executor, after what else is cancelled in the same turn.
//     auto query = asyncify_stoppable([db](std::stop_token stop, std::string sql) {
//       return db->execute(sql, stop);
//     });
//     Rows rows = co_await query("SELECT 1");
//
// syncify / run_sync: run an awaitable to completion from blocking code on a
//   private io_context created for the call (never the caller's executor) and
//   return its result or raise its error. Calling it from a thread that is
//   running an io_context raises RuntimeError instead of blocking that loop;
//   the workers of asyncify and asyncify_stoppable are allowed to call it.
//   `run_sync(make, stop)` also ends the awaitable when a stop is requested
//   on `stop` from any thread: the awaitable is cancelled (terminal) where it
//   stands and run_sync raises the cancellation (`operation_aborted`); a stop
//   requested before the call raises it at once, without making the awaitable.
//     auto lookup = syncify([&](std::string id) { return client.get(id); });
//     Json model = lookup("gpt-5");
//     Json row = run_sync([&] { return client.get("x"); }, stop_token);
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace morv_core {

namespace concurrency_detail {

// Runs the tasks concurrently; rethrows the first failure after the others
// were cancelled and finished.
boost::asio::awaitable<void> gather_all(
    std::vector<std::function<boost::asio::awaitable<void>()>> tasks);

// Runs `work` on the worker pool; resumes on the caller's executor.
boost::asio::awaitable<void> run_on_worker(std::function<void()> work);

// Runs `work` on the worker pool unless its caller left first. A cancelled
// caller requests the stop and resumes at once, leaving `work` (which must own
// all it uses) to end on its worker.
boost::asio::awaitable<void> run_stoppable_on_worker(std::function<void(std::stop_token)> work);

// Runs the awaitable made by `make` on a private io_context in this thread;
// a stop on `stop` cancels it.
void run_blocking(std::function<boost::asio::awaitable<void>()> make, std::stop_token stop = {});

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

}  // namespace concurrency_detail

template <typename T>
boost::asio::awaitable<std::vector<concurrency_detail::Stored<T>>> parallel_gather(
    std::vector<boost::asio::awaitable<T>> awaitables) {
  using Stored = concurrency_detail::Stored<T>;
  std::vector<std::optional<Stored>> slots(awaitables.size());
  std::vector<std::function<boost::asio::awaitable<void>()>> tasks;
  tasks.reserve(awaitables.size());
  for (std::size_t i = 0; i < awaitables.size(); ++i) {
    tasks.push_back([&slots, &awaitables, i]() -> boost::asio::awaitable<void> {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(awaitables[i]);
        slots[i].emplace();
      } else {
        slots[i].emplace(co_await std::move(awaitables[i]));
      }
    });
  }
  co_await concurrency_detail::gather_all(std::move(tasks));
  std::vector<Stored> results;
  results.reserve(slots.size());
  for (auto& slot : slots) {
    results.push_back(std::move(*slot));
  }
  co_return results;
}

template <typename... T>
boost::asio::awaitable<std::tuple<concurrency_detail::Stored<T>...>> parallel_gather(
    boost::asio::awaitable<T>... awaitables) {
  std::tuple<std::optional<concurrency_detail::Stored<T>>...> slots;
  std::tuple<boost::asio::awaitable<T>...> pending(std::move(awaitables)...);
  std::vector<std::function<boost::asio::awaitable<void>()>> tasks;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (tasks.push_back([&slots, &pending]() -> boost::asio::awaitable<void> {
      using Item = std::tuple_element_t<I, std::tuple<T...>>;
      if constexpr (std::is_void_v<Item>) {
        co_await std::move(std::get<I>(pending));
        std::get<I>(slots).emplace();
      } else {
        std::get<I>(slots).emplace(co_await std::move(std::get<I>(pending)));
      }
    }),
     ...);
  }
  (std::index_sequence_for<T...>{});
  co_await concurrency_detail::gather_all(std::move(tasks));
  co_return std::apply(
      [](auto&... slot) {
        return std::tuple<concurrency_detail::Stored<T>...>(std::move(*slot)...);
      },
      slots);
}

namespace concurrency_detail {

// A named coroutine that shares its callable and owns its arguments, so an
// awaitable it returns does not depend on the wrapper that made it.
template <typename Result, typename Fn, typename... Args>
boost::asio::awaitable<Result> call_on_worker(std::shared_ptr<const Fn> fn, Args... args) {
  if constexpr (std::is_void_v<Result>) {
    co_await run_on_worker([&] { (*fn)(args...); });
  } else {
    std::optional<Result> result;
    co_await run_on_worker([&] { result.emplace((*fn)(args...)); });
    co_return std::move(*result);
  }
}

// As `call_on_worker` for work the caller may abandon: the work shares
// what it reads and writes with the call, so either may end first.
template <typename Result, typename Fn, typename... Args>
boost::asio::awaitable<Result> call_stoppable(std::shared_ptr<const Fn> fn, Args... args) {
  struct Call {
    std::tuple<Args...> args;
    std::optional<Stored<Result>> result;
  };
  auto call = std::make_shared<Call>(Call{std::tuple<Args...>(std::move(args)...), {}});
  std::function<void(std::stop_token)> work = [fn, call](std::stop_token stop) {
    std::apply(
        [&](Args&... given) {
          if constexpr (std::is_void_v<Result>) {
            (*fn)(stop, given...);
            call->result.emplace();
          } else {
            call->result.emplace((*fn)(stop, given...));
          }
        },
        call->args);
  };
  auto running = run_stoppable_on_worker(std::move(work));
  co_await std::move(running);
  if constexpr (!std::is_void_v<Result>) {
    co_return std::move(*call->result);
  }
}

}  // namespace concurrency_detail

// The number of threads of the worker pool that runs blocking work.
std::size_t worker_count();

template <typename Fn>
auto asyncify(Fn fn) {
  return [fn = std::make_shared<const Fn>(std::move(fn))]<typename... Args>(Args... args) {
    using Result = std::invoke_result_t<const Fn&, Args&...>;
    return concurrency_detail::call_on_worker<Result, Fn, Args...>(fn, std::move(args)...);
  };
}

template <typename Fn>
auto asyncify_stoppable(Fn fn) {
  return [fn = std::make_shared<const Fn>(std::move(fn))]<typename... Args>(Args... args) {
    using Result = std::invoke_result_t<const Fn&, std::stop_token, Args&...>;
    return concurrency_detail::call_stoppable<Result, Fn, Args...>(fn, std::move(args)...);
  };
}

// Runs the awaitable made by `make` to completion, or until a stop on
// `stop`; see the header comment.
template <typename Make>
auto run_sync(Make make, std::stop_token stop = {}) ->
    typename std::invoke_result_t<Make&>::value_type {
  using Result = typename std::invoke_result_t<Make&>::value_type;
  if constexpr (std::is_void_v<Result>) {
    concurrency_detail::run_blocking([&]() -> boost::asio::awaitable<void> { co_await make(); },
                                     std::move(stop));
  } else {
    std::optional<Result> result;
    concurrency_detail::run_blocking(
        [&]() -> boost::asio::awaitable<void> { result.emplace(co_await make()); },
        std::move(stop));
    return std::move(*result);
  }
}

template <typename Fn>
auto syncify(Fn fn) {
  return [fn = std::move(fn)]<typename... Args>(Args&&... args) {
    return run_sync([&] { return fn(std::forward<Args>(args)...); });
  };
}

}  // namespace morv_core
