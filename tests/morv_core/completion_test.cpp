#include "morv_core/internal/completion.hpp"

#include <gtest/gtest.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>

#include "morv_core/concurrency.hpp"

namespace morv_core::internal {
namespace {

namespace asio = boost::asio;

// Completes the awaiting coroutine from a thread of its own, with `*error`.
// Plain pointers only: the initiation is a temporary of the awaited
// expression (see docs/architecture.md on awaited calls).
struct CompleteFromANewThread {
  std::thread* completer;
  const std::exception_ptr* error;

  template <typename Handler>
  void operator()(Handler handler) const {
    std::unique_ptr<Completion> completion =
        std::make_unique<HandlerCompletion<Handler>>(std::move(handler));
    *completer = std::thread(
        [completion = std::move(completion), error = *error]() { completion->complete(error); });
  }
};

asio::awaitable<void> completed_from_a_new_thread(std::thread& completer,
                                                  const std::exception_ptr& error) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      CompleteFromANewThread{&completer, &error}, asio::use_awaitable);
}

// An operation completed on another thread, for a caller on a strand of a
// loop that ends as soon as the caller has run (`run_sync` destroys its
// io_context then): under the sanitizers, a touch of that loop by the
// completing thread after the handler could run is a report. Errors reach
// the caller as they were given.
TEST(HandlerCompletion, ACompletionFromAnotherThreadLeavesALoopThatEndsAtOnceUntouched) {
  for (int round = 0; round < 2000; ++round) {
    const bool fail = round % 2 == 1;
    std::thread completer;
    bool raised = false;
    run_sync([&]() -> asio::awaitable<void> {
      const auto strand = asio::make_strand(co_await asio::this_coro::executor);
      co_await asio::co_spawn(
          strand,
          [&]() -> asio::awaitable<void> {
            const std::exception_ptr error =
                fail ? std::make_exception_ptr(std::runtime_error("gone")) : nullptr;
            try {
              co_await completed_from_a_new_thread(completer, error);
            } catch (const std::runtime_error&) {
              raised = true;
            }
          },
          asio::use_awaitable);
    });
    completer.join();
    ASSERT_EQ(raised, fail) << "round " << round;
  }
}

}  // namespace
}  // namespace morv_core::internal
