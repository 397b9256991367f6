// The retry policy and the runner that applies it.
//
// `RetryConfig` says how often a failed operation is tried again
// (`max_retries`, 0 by default: one attempt), how long to wait between attempts
// (exponential back-off from `base_delay` up to `max_delay`, optionally with
// jitter), how long the whole run may take (`timeout` in seconds; none means
// no limit) and which translators turn raised errors into the caller's error
// kinds (`error_translators`, applied in order).
//
//   RetryConfig config = RetryConfig::with_timeout(30.0);
//   config = config.with_error_translators({translator});   // copy; source unchanged
//   Json out = co_await retry([&]() { return call_provider(request); }, config);
//
// `retry` awaits the operation once per attempt. Every exception raised by an
// attempt passes through the translators before the runner looks at it; a
// translated error is retried while attempts remain (and `retry_if`, when set,
// agrees) and is otherwise raised. The timeout bounds the whole run, attempts
// and waits together: when it passes, the running attempt is cancelled and
// `TimeoutError` ("Operation timed out after <timeout> seconds") is raised.
// Cancellation (Asio's `operation_aborted`) is never translated or retried:
// it passes through untouched.
//
// The operation is a callable returning `boost::asio::awaitable<T>`; bind its
// arguments by capture (by value when the caller's objects may not outlive the
// run). It runs on the caller's executor.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"

namespace morv_core {

// Takes a raised error and returns the error to handle in its place (the same
// one when it does not apply).
using ErrorTranslator = std::function<std::exception_ptr(const std::exception_ptr&)>;

struct RetryConfig {
  int max_retries = 0;
  // Seconds before the first retry; doubled for each further one.
  double base_delay = 1.0;
  double max_delay = 10.0;
  // Waits are drawn uniformly from [delay / 2, delay] when set.
  bool jitter = true;
  // Seconds for the whole run; none means no limit.
  std::optional<double> timeout;
  std::vector<ErrorTranslator> error_translators;
  // Which (translated) errors are retried; none means every error.
  std::function<bool(const std::exception_ptr&)> retry_if;

  // One attempt, no retry, bounded by `seconds`.
  static RetryConfig with_timeout(std::optional<double> seconds);
  // Validates a mapping of the fields "max_retries", "base_delay", "max_delay",
  // "jitter" and "timeout"; ValueError naming the field for anything invalid,
  // unknown fields included.
  static RetryConfig from_json(const Json& fields);
  // The serialisable fields.
  Json to_json() const;

  // A copy with the translators replaced; this record is unchanged.
  RetryConfig with_error_translators(std::vector<ErrorTranslator> translators) const;
  // A copy with `translator` appended after the existing ones.
  RetryConfig with_error_translator(ErrorTranslator translator) const;

  int attempts() const noexcept { return max_retries + 1; }
  // The wait before retry number `retry` (1-based), jitter not applied.
  double delay_before_retry(int retry) const noexcept;

  // Throws ValueError when a field is out of range.
  void validate() const;
};

// Applies the translators in order.
std::exception_ptr translate_error(const std::exception_ptr& error,
                                   const std::vector<ErrorTranslator>& translators);

namespace retry_detail {

// The type-erased loop behind `retry`. `config` outlives the run.
boost::asio::awaitable<void> run_with_retry(std::function<boost::asio::awaitable<void>()> attempt,
                                            const RetryConfig& config);

// `Config` is `RetryConfig` when the run owns its configuration and
// `const RetryConfig&` when the caller keeps it alive.
template <typename Result, typename Config>
boost::asio::awaitable<Result> retry_typed(
    std::function<boost::asio::awaitable<Result>()> operation, Config config) {
  if constexpr (std::is_void_v<Result>) {
    co_await run_with_retry(
        [&operation]() -> boost::asio::awaitable<void> { co_await operation(); }, config);
  } else {
    std::optional<Result> result;
    co_await run_with_retry(
        [&operation, &result]() -> boost::asio::awaitable<void> {
          result.reset();
          result.emplace(co_await operation());
        },
        config);
    co_return std::move(*result);
  }
}

template <typename Operation>
using RetryResult = typename std::invoke_result_t<Operation&>::value_type;

}  // namespace retry_detail

// Not itself a coroutine: the operation is stored as a std::function before
// any coroutine frame takes it (docs/architecture.md, awaited calls).
template <typename Operation>
auto retry(Operation operation, RetryConfig config)
    -> boost::asio::awaitable<retry_detail::RetryResult<Operation>> {
  using Result = retry_detail::RetryResult<Operation>;
  return retry_detail::retry_typed<Result, RetryConfig>(
      std::function<boost::asio::awaitable<Result>()>(std::move(operation)), std::move(config));
}

// The same run without copying the configuration, for a caller that holds it
// for longer than the returned awaitable lives (an invoker's own settings):
//   co_await retry(operation, std::cref(retry_config_));
template <typename Operation>
auto retry(Operation operation, std::reference_wrapper<const RetryConfig> config)
    -> boost::asio::awaitable<retry_detail::RetryResult<Operation>> {
  using Result = retry_detail::RetryResult<Operation>;
  return retry_detail::retry_typed<Result, const RetryConfig&>(
      std::function<boost::asio::awaitable<Result>()>(std::move(operation)), config.get());
}

}  // namespace morv_core
