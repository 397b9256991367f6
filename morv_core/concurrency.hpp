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
//   a bounded, process-wide worker pool and resumes on the caller's executor
//   with its result or its error. The awaitable owns copies of the callable
//   and its arguments. A blocking call cannot be interrupted: cancelling the
//   caller takes effect once the call has returned, at the caller's next
//   suspension, so nothing the call refers to is released while it runs.
//     auto read = asyncify([](std::string path) { return slurp(path); });
//     std::string text = co_await read("a.txt");
//
// syncify / run_sync: run an awaitable to completion from blocking code on a
//   private io_context created for the call (never the caller's executor) and
//   return its result or raise its error. Calling it from a thread that is
//   running an io_context raises RuntimeError instead of blocking that loop;
//   the asyncify workers are allowed to call it.
//     auto lookup = syncify([&](std::string id) { return client.get(id); });
//     Json model = lookup("gpt-5");
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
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

// Runs the awaitable made by `make` on a private io_context in this thread.
void run_blocking(std::function<boost::asio::awaitable<void>()> make);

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

}  // namespace concurrency_detail

template <typename Fn>
auto asyncify(Fn fn) {
  return [fn = std::make_shared<const Fn>(std::move(fn))]<typename... Args>(Args... args) {
    using Result = std::invoke_result_t<const Fn&, Args&...>;
    return concurrency_detail::call_on_worker<Result, Fn, Args...>(fn, std::move(args)...);
  };
}

// Runs the awaitable made by `make` to completion; see the header comment.
template <typename Make>
auto run_sync(Make make) -> typename std::invoke_result_t<Make&>::value_type {
  using Result = typename std::invoke_result_t<Make&>::value_type;
  if constexpr (std::is_void_v<Result>) {
    concurrency_detail::run_blocking([&]() -> boost::asio::awaitable<void> { co_await make(); });
  } else {
    std::optional<Result> result;
    concurrency_detail::run_blocking(
        [&]() -> boost::asio::awaitable<void> { result.emplace(co_await make()); });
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
