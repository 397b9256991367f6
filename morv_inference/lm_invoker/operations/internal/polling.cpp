/*
 * Checks a polling interval up front and turns it into a steady-clock timer wait on the awaiting
 * coroutine's executor.
 */
#include "morv_inference/lm_invoker/operations/internal/polling.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cmath>
#include <string>

#include "morv_core/errors.hpp"

namespace morv_inference::lm_invoker::operations::internal {

double checked_interval(double seconds, std::string_view name) {
  // Finiteness needs its own test: NaN < 0 is false, so NaN would otherwise pass the sign test.
  if (!std::isfinite(seconds) || seconds < 0) {
    throw morv_core::ValueError("`" + std::string(name) + "` must be a non-negative number.");
  }
  return seconds;
}

boost::asio::awaitable<void> sleep_seconds(double seconds) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  // The cast drops any fraction of a clock tick. The value is not checked here, so callers run it
  // through checked_interval first.
  timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds)));
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace morv_inference::lm_invoker::operations::internal
