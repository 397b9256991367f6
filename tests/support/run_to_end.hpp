// Runs work that must end within a bound, and says whether it did.
//
//   const morv_test::Ending ending = morv_test::run_to_end(std::chrono::seconds(6), [&] {
//     return session.start(inputs, outputs);
//   });
//   EXPECT_TRUE(ending.in_time);
//   morv_test::expect_raised_in_time<morv_core::ExceptionGroup>(ending);   // or both at once
//
// The work runs to its end on a loop of its own (as `run` does) and is never
// cut short: the bound only marks whether it ended, returning or raising,
// before the bound passed. What it raised is kept in `raised`. A bound far
// above what the work needs keeps a loaded machine from failing the test.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <exception>
#include <functional>

#include "tests/support/run.hpp"

namespace morv_test {

struct Ending {
  bool in_time = false;
  std::exception_ptr raised;
};

inline Ending run_to_end(std::chrono::milliseconds bound,
                         std::function<boost::asio::awaitable<void>()> work) {
  Ending ending;
  bool late = false;
  run([&]() -> boost::asio::awaitable<void> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, bound);
    timer.async_wait([&](const boost::system::error_code& error) { late = !error; });
    try {
      co_await work();
    } catch (...) {
      ending.raised = std::current_exception();
    }
    timer.cancel();
  }());
  ending.in_time = !late;
  return ending;
}

template <typename Error>
void expect_raised_in_time(const Ending& ending) {
  EXPECT_TRUE(ending.in_time);
  ASSERT_TRUE(ending.raised);
  EXPECT_THROW(std::rethrow_exception(ending.raised), Error);
}

}  // namespace morv_test
