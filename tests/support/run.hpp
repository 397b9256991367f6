// Runs an awaitable to completion from a test's own thread.
//
// `morv_test::run(make_awaitable())` spins up a private io_context, runs the
// awaitable on it until it finishes and returns its result or rethrows its
// exception. Each call has its own context, so the loopback servers (which
// run on their own threads) and the code under test never share one.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <type_traits>

namespace morv_test {

template <typename T>
T run(boost::asio::awaitable<T> work) {
  boost::asio::io_context context;
  std::exception_ptr failure;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> {
        if constexpr (std::is_void_v<T>) {
          co_await std::move(work);
          result = true;
        } else {
          result.emplace(co_await std::move(work));
        }
      },
      [&](std::exception_ptr error) { failure = error; });
  context.run();
  if (failure) {
    std::rethrow_exception(failure);
  }
  if constexpr (!std::is_void_v<T>) {
    return std::move(*result);
  }
}

}  // namespace morv_test
