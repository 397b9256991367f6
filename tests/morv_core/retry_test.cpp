/*
 * Exercises retry and its RetryConfig by running small coroutines that fail, hang or return, then
 * checking the attempt count and the error that comes out. An attempt's error goes through the
 * translators, then to retry_if, and then leads either to a back-off wait or to the caller;
 * cancellation skips that path. A timeout covers the whole run, waits included. Most tests drive
 * one run to its end, while the race tests spawn many timed runs on several threads.
 */
#include "morv_core/retry.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "morv_core/async_sync.hpp"
#include "morv_core/errors.hpp"
#include "tests/support/run.hpp"

namespace morv_core {
namespace {

namespace asio = boost::asio;

using morv_test::run;

class ProviderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Turns ProviderError into RuntimeError("translated: ...").
std::exception_ptr translate_provider(const std::exception_ptr& error) {
  // Rethrowing is how an exception_ptr is inspected by type. Errors of other types go back
  // unchanged, so translators can be chained without losing what they do not recognise.
  try {
    std::rethrow_exception(error);
  } catch (const ProviderError& raw) {
    return std::make_exception_ptr(RuntimeError(std::string("translated: ") + raw.what()));
  } catch (...) {
    return error;
  }
}

// Zero delays let tests retry without waiting. max_retries counts the attempts after the first, so
// no_wait(2) permits three attempts and no_wait(0) permits one.
RetryConfig no_wait(int max_retries) {
  RetryConfig config;
  config.max_retries = max_retries;
  config.base_delay = 0;
  config.max_delay = 0;
  return config;
}

TEST(RetryConfig, DefaultsMeanOneAttemptAndCopiesLeaveTheSourceAlone) {
  const RetryConfig config = RetryConfig::with_timeout(30.0);
  EXPECT_EQ(config.attempts(), 1);
  EXPECT_EQ(config.timeout, 30.0);
  // The with_ methods return a changed copy, so a config shared between callers can be specialised
  // without affecting them. The checks below look at the source again after each derivation.
  const RetryConfig translated = config.with_error_translator(translate_provider);
  EXPECT_TRUE(config.error_translators.empty());
  EXPECT_EQ(translated.error_translators.size(), 1u);
  EXPECT_EQ(translated.with_error_translators({}).error_translators.size(), 0u);
  EXPECT_EQ(translated.error_translators.size(), 1u);
}

TEST(RetryConfig, FromMappingValidates) {
  const RetryConfig config =
      RetryConfig::from_json(Json{{"max_retries", 3}, {"timeout", 5}, {"jitter", false}});
  EXPECT_EQ(config.max_retries, 3);
  EXPECT_EQ(config.timeout, 5.0);
  EXPECT_FALSE(config.jitter);
  EXPECT_EQ(config.to_json().dump(),
            R"({"max_retries":3,"base_delay":1.0,"max_delay":10.0,"jitter":false,"timeout":5.0})");
  // Each entry breaks one rule: a negative count, a fractional count, a zero timeout, a timeout
  // given as text, a base delay above the cap, an unknown key, and a value that is not an object.
  const Json invalid[] = {
      Json{{"max_retries", -1}},
      Json{{"max_retries", 1.5}},
      Json{{"timeout", 0}},
      Json{{"timeout", "30"}},
      Json{{"base_delay", 5}, {"max_delay", 1}},
      Json{{"unknown", 1}},
      Json::array(),
  };
  for (const auto& fields : invalid) {
    EXPECT_THROW(RetryConfig::from_json(fields), ValueError) << fields.dump();
  }
  // An explicit null is accepted and means no timeout, unlike zero, which is rejected above.
  EXPECT_EQ(RetryConfig::from_json(Json{{"timeout", nullptr}}).timeout, std::nullopt);
}

TEST(RetryConfig, BackOffDoublesUpToTheCap) {
  RetryConfig config;
  config.base_delay = 1;
  config.max_delay = 5;
  // The delay is base_delay doubled for each retry after the first: 1, 2, 4, then 8, which the cap
  // cuts to 5.
  EXPECT_EQ(config.delay_before_retry(1), 1);
  EXPECT_EQ(config.delay_before_retry(3), 4);
  EXPECT_EQ(config.delay_before_retry(4), 5);
}

TEST(Retry, ReturnsTheFirstSuccessAndCountsAttempts) {
  int calls = 0;
  const int result = run(retry(
      [&]() -> asio::awaitable<int> {
        // Calls 1 and 2 throw and call 3 returns, which uses up exactly the two retries allowed.
        if (++calls < 3) {
          throw ProviderError("flaky");
        }
        co_return 42;
      },
      no_wait(2)));
  EXPECT_EQ(result, 42);
  EXPECT_EQ(calls, 3);
}

TEST(Retry, OperationCapturesAreDestroyedOnce) {
  auto shared = std::make_shared<int>(5);
  const int result =
      run(retry([shared]() -> asio::awaitable<int> { co_return *shared; }, no_wait(0)));
  EXPECT_EQ(result, 5);
  // The test's own pointer must be the sole owner left. A higher count would mean a copy of the
  // operation outlived the run, and a lower one that a capture was destroyed twice.
  EXPECT_EQ(shared.use_count(), 1);
}

TEST(Retry, RaisesTheTranslatedFinalErrorAfterAllAttempts) {
  int calls = 0;
  std::vector<std::string> seen_by_retry_if;
  RetryConfig config = no_wait(2).with_error_translator(translate_provider);
  config.retry_if = [&](const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      seen_by_retry_if.push_back(exception_type_name(e) + ":" + e.what());
    }
    return true;
  };
  try {
    run(retry(
        [&]() -> asio::awaitable<void> {
          ++calls;
          throw ProviderError("down");
          // Never reached, but its presence makes the lambda a coroutine, so the throw happens
          // when the attempt is awaited and not when the lambda is called.
          co_return;
        },
        config));
    FAIL() << "no error";
  } catch (const RuntimeError& error) {
    EXPECT_STREQ(error.what(), "translated: down");
  }
  EXPECT_EQ(calls, 3);
  // The translation happens inside the loop: the retry decision already sees
  // the translated error.
  EXPECT_EQ(seen_by_retry_if, std::vector<std::string>(3, "RuntimeError:translated: down"));
}

TEST(Retry, TranslatorsApplyInOrderAndRetryIfCanStopEarly) {
  int calls = 0;
  // The second translator receives the output of the first: ProviderError "x" becomes RuntimeError
  // "translated: x", then ValueError "translated: x again". In the reverse order the ValueError
  // step would not recognise the raw error.
  RetryConfig config = no_wait(5).with_error_translators(
      {translate_provider, [](const std::exception_ptr& error) {
         try {
           std::rethrow_exception(error);
         } catch (const RuntimeError& e) {
           return std::make_exception_ptr(ValueError(std::string(e.what()) + " again"));
         } catch (...) {
           return error;
         }
       }});
  // A false answer ends the run after the first attempt although five retries remain, and the
  // translated error is still the one raised.
  config.retry_if = [](const std::exception_ptr&) { return false; };
  try {
    run(retry(
        [&]() -> asio::awaitable<int> {
          ++calls;
          throw ProviderError("x");
          co_return 0;
        },
        config));
    FAIL();
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "translated: x again");
  }
  EXPECT_EQ(calls, 1);
}

TEST(Retry, TimeoutBoundsTheWholeRunAndCancelsTheAttempt) {
  // Nobody sets this event, so the attempt can end only by being cancelled when the deadline
  // passes.
  AsyncEvent never;
  bool attempt_cancelled = false;
  int calls = 0;
  RetryConfig config = no_wait(100).with_error_translator(translate_provider);
  config.timeout = 0.05;
  try {
    run(retry(
        [&]() -> asio::awaitable<void> {
          ++calls;
          try {
            co_await never.wait();
          } catch (const boost::system::system_error&) {
            attempt_cancelled = true;
            // Rethrowing lets the cancellation reach retry; swallowing it would make the attempt
            // look like a normal return.
            throw;
          }
        },
        config));
    FAIL() << "no timeout";
  } catch (const TimeoutError& error) {
    EXPECT_STREQ(error.what(), "Operation timed out after 0.05 seconds");
  }
  EXPECT_TRUE(attempt_cancelled);
  EXPECT_EQ(calls, 1);  // the cancellation is neither translated nor retried
}

TEST(Retry, TimeoutCoversRetriesAndTheirWaits) {
  int calls = 0;
  RetryConfig config;
  config.max_retries = 1000;
  // After the first failure the run sits in an hour-long back-off, so the 0.05 second timeout has
  // to interrupt that wait. One call shows that no second attempt was started.
  config.base_delay = 3600;
  config.max_delay = 3600;
  config.jitter = false;
  config.timeout = 0.05;
  EXPECT_THROW(run(retry(
                   [&]() -> asio::awaitable<void> {
                     ++calls;
                     throw ProviderError("x");
                     co_return;
                   },
                   config)),
               TimeoutError);
  EXPECT_EQ(calls, 1);
}

// The whole-run timer is cancelled with the run: an hour's timeout left
// armed would hold the event loop open.
TEST(Retry, AnEarlyEndIsNotHeldUntilTheTimeout) {
  RetryConfig config = no_wait(0);
  config.timeout = 3600;
  EXPECT_THROW(run(retry(
                   []() -> asio::awaitable<void> {
                     throw ProviderError("now");
                     co_return;
                   },
                   config)),
               ProviderError);
  // The same check for a successful run: the hour-long timer must be gone here too, or this call
  // would not return promptly.
  EXPECT_EQ(run(retry([]() -> asio::awaitable<int> { co_return 7; }, config)), 7);
}

// On a pool of threads the whole-run timer may fire on one thread while the
// run ends on another: each run ends exactly once, as a result or as the
// timeout, whichever came first.
// 200 timed runs whose attempts end around their deadline, spawned on
// `executor` while other threads run it: each run either returns or times
// out, and (under ThreadSanitizer) the timer never races an attempt.
template <class Executor>
void race_timeouts_against_the_runs_end(const Executor& executor) {
  RetryConfig config = no_wait(0);
  config.timeout = 0.001;
  std::vector<std::future<int>> runs;
  for (int i = 0; i < 200; ++i) {
    runs.push_back(asio::co_spawn(executor,
                                  retry(
                                      [i]() -> asio::awaitable<int> {
                                        // The waits run from 900 to 1099 microseconds and so
                                        // straddle the 1000 microsecond deadline, which makes both
                                        // outcomes likely and close together.
                                        asio::steady_timer wait(
                                            co_await asio::this_coro::executor,
                                            std::chrono::microseconds(900 + i % 200));
                                        co_await wait.async_wait(asio::use_awaitable);
                                        co_return i;
                                      },
                                      config),
                                  asio::use_future));
  }
  int finished = 0;
  int timed_out = 0;
  for (int i = 0; i < 200; ++i) {
    try {
      // Each run must deliver its own index, so a result that reached the wrong future is noticed.
      // An exception other than TimeoutError escapes the loop and fails the test.
      EXPECT_EQ(runs[static_cast<std::size_t>(i)].get(), i);
      ++finished;
    } catch (const TimeoutError&) {
      ++timed_out;
    }
  }
  EXPECT_EQ(finished + timed_out, 200);
}

TEST(Retry, TimeoutAndTheRunsEndRaceSafelyOnAThreadPool) {
  asio::thread_pool pool(4);
  race_timeouts_against_the_runs_end(pool.get_executor());
  pool.join();
}

// An io_context's executor, plain or tracking work, gets a strand of its own
// type; both must serialise the timer with the attempts as the generic one does.
TEST(Retry, TimeoutAndTheRunsEndRaceSafelyOnAnIoContextRunByFourThreads) {
  asio::io_context io;
  // Without this guard, io.run() could return on the new threads before any run has been spawned,
  // leaving nobody to execute them.
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&io] { io.run(); });
  }
  race_timeouts_against_the_runs_end(io.get_executor());
  // This executor counts as outstanding work itself and has a different type from the plain one,
  // so it takes a separate instantiation of the helper.
  race_timeouts_against_the_runs_end(
      asio::prefer(io.get_executor(), asio::execution::outstanding_work.tracked));
  // Must come before the joins: while the guard is held, io.run() does not return and the threads
  // would never finish.
  work.reset();
  for (auto& thread : threads) {
    thread.join();
  }
}

TEST(Retry, CancellationPassesThroughUntouched) {
  int calls = 0;
  int translations = 0;
  RetryConfig config = no_wait(5).with_error_translator([&](const std::exception_ptr& error) {
    ++translations;
    return error;
  });
  try {
    run(retry(
        [&]() -> asio::awaitable<void> {
          ++calls;
          // Asio reports cancelled operations with this code, so retry must treat it as a
          // cancellation and not as a failed attempt, even though five retries are left.
          throw boost::system::system_error(asio::error::operation_aborted);
          co_return;
        },
        config));
    FAIL();
  } catch (const boost::system::system_error& error) {
    EXPECT_EQ(error.code(), asio::error::operation_aborted);
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(translations, 0);
}

TEST(Retry, OuterCancellationStopsTheRun) {
  asio::io_context context;
  AsyncEvent never;
  AsyncEvent started;
  asio::cancellation_signal signal;
  std::exception_ptr outcome;
  RetryConfig config = no_wait(3);
  // Long enough that the timeout cannot be what ends the run. context.run() below returns only
  // once this timer is out of the way as well.
  config.timeout = 3600;
  asio::co_spawn(
      context,
      retry(
          [&]() -> asio::awaitable<void> {
            started.set();
            co_await never.wait();
          },
          config),
      asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e) { outcome = e; }));
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        // Waiting for the attempt to start ensures that the signal reaches a run in progress, not
        // one that has yet to begin.
        co_await started.wait();
        // Terminal is the cancellation type that an Asio coroutine accepts by default.
        signal.emit(asio::cancellation_type::terminal);
      },
      asio::detached);
  context.run();
  EXPECT_TRUE(is_cancellation(outcome));
}

}  // namespace
}  // namespace morv_core
