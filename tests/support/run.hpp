// Runs an awaitable to completion from a test's own thread.
//
// `morv_test::run(make_awaitable())` runs the awaitable on a private
// io_context until it finishes and returns its result or rethrows its
// exception (morv_core's `run_sync`). Each call has its own context, so the
// loopback servers, which run on their own threads, never share one with the
// code under test.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <utility>

#include "morv_core/concurrency.hpp"

namespace morv_test {

template <typename T>
T run(boost::asio::awaitable<T> work) {
  return morv_core::run_sync([&work] { return std::move(work); });
}

}  // namespace morv_test
