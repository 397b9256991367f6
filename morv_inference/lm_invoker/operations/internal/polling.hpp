// The wait between two status requests of a polling loop (a batch job, a file
// being processed): a timer on the caller's executor, so the loop never blocks
// a thread and never spins, and a cancelled caller wakes at once with
// `operation_aborted`. The loop's deadline is the retry policy's timeout,
// under which every polling loop of the namespaces runs.
//
//   double interval = checked_interval(status_check_interval, "status_check_interval");
//   co_await sleep_seconds(interval);
//
// Throws: `checked_interval` raises `morv_core::ValueError` for a negative or
// non-finite number of seconds.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string_view>

namespace morv_inference::lm_invoker::operations::internal {

double checked_interval(double seconds, std::string_view name);

// Zero still yields to the event loop once.
boost::asio::awaitable<void> sleep_seconds(double seconds);

}  // namespace morv_inference::lm_invoker::operations::internal
