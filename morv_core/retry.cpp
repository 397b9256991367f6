#include "morv_core/retry.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"

namespace morv_core {
namespace {

namespace asio = boost::asio;

std::chrono::steady_clock::duration to_duration(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

double jittered(double delay) {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_real_distribution<double> distribution(delay / 2, delay);
  return distribution(engine);
}

double number_field(const Json& value, const char* name) {
  if (!value.is_number() || value.is_boolean()) {
    throw ValueError(std::string("RetryConfig.") + name + " must be a number, got " +
                     py_repr(value));
  }
  return value.get<double>();
}

// Shared by a run and its timer's handler, which may run after the run has
// ended: the handler runs on the attempts' strand, the run's end on the
// caller's executor.
struct TimeoutWatch {
  asio::cancellation_signal stop;
  std::atomic<bool> expired = false;
  std::atomic<bool> finished = false;
  // On the strand only. The caller's thread puts the attempts' handler into
  // `stop`'s slot while it spawns them, so nothing may signal `stop` before
  // the attempts run on the strand; a stop that comes earlier is held here.
  bool started = false;
  asio::cancellation_type held = asio::cancellation_type::none;
};

// Runs on the strand.
void stop_attempts(TimeoutWatch& watch, asio::cancellation_type type) {
  if (watch.finished) {
    return;
  }
  if (watch.started) {
    watch.stop.emit(type);
  } else {
    watch.held |= type;
  }
}

// Under a timed run's `watch` the loop runs on the run's strand, and a stop
// that came while it was being spawned was held for it to find.
asio::awaitable<void> attempt_loop(std::function<asio::awaitable<void>()> attempt,
                                   const RetryConfig& config, TimeoutWatch* watch = nullptr) {
  if (watch != nullptr) {
    watch->started = true;
    if (watch->held != asio::cancellation_type::none) {
      // Stopped while being spawned: end as an attempt cancelled at its first
      // wait would.
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  }
  for (int attempt_number = 1;; ++attempt_number) {
    std::exception_ptr failure;
    try {
      co_await attempt();
      co_return;
    } catch (...) {
      failure = std::current_exception();
    }
    if (is_cancellation(failure)) {
      std::rethrow_exception(failure);
    }
    failure = translate_error(failure, config.error_translators);
    const bool retryable = !config.retry_if || config.retry_if(failure);
    if (attempt_number >= config.attempts() || !retryable) {
      std::rethrow_exception(failure);
    }
    double delay = config.delay_before_retry(attempt_number);
    if (config.jitter) {
      delay = jittered(delay);
    }
    if (delay > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor, to_duration(delay));
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
}

}  // namespace

RetryConfig RetryConfig::with_timeout(std::optional<double> seconds) {
  RetryConfig config;
  config.timeout = seconds;
  config.validate();
  return config;
}

void RetryConfig::validate() const {
  if (max_retries < 0) {
    throw ValueError("RetryConfig.max_retries must be greater than or equal to 0");
  }
  if (!(base_delay >= 0) || !std::isfinite(base_delay)) {
    throw ValueError("RetryConfig.base_delay must be a finite number >= 0");
  }
  if (!(max_delay >= 0) || !std::isfinite(max_delay)) {
    throw ValueError("RetryConfig.max_delay must be a finite number >= 0");
  }
  if (max_delay < base_delay) {
    throw ValueError("RetryConfig.max_delay must be greater than or equal to base_delay");
  }
  if (timeout && (!(*timeout > 0) || std::isnan(*timeout))) {
    throw ValueError("RetryConfig.timeout must be greater than 0 or None");
  }
}

RetryConfig RetryConfig::from_json(const Json& fields) {
  RetryConfig config;
  if (fields.is_null()) {
    return config;
  }
  if (!fields.is_object()) {
    throw ValueError("RetryConfig must be built from a mapping, got " + py_repr(fields));
  }
  for (const auto& [key, value] : fields.items()) {
    if (key == "max_retries") {
      if (!value.is_number_integer()) {
        throw ValueError("RetryConfig.max_retries must be an integer, got " + py_repr(value));
      }
      config.max_retries = value.get<int>();
    } else if (key == "base_delay") {
      config.base_delay = number_field(value, "base_delay");
    } else if (key == "max_delay") {
      config.max_delay = number_field(value, "max_delay");
    } else if (key == "jitter") {
      if (!value.is_boolean()) {
        throw ValueError("RetryConfig.jitter must be a boolean, got " + py_repr(value));
      }
      config.jitter = value.get<bool>();
    } else if (key == "timeout") {
      config.timeout =
          value.is_null() ? std::nullopt : std::optional<double>(number_field(value, "timeout"));
    } else {
      throw ValueError("RetryConfig has no field " + py_repr_str(key));
    }
  }
  config.validate();
  return config;
}

Json RetryConfig::to_json() const {
  return Json{{"max_retries", max_retries},
              {"base_delay", base_delay},
              {"max_delay", max_delay},
              {"jitter", jitter},
              {"timeout", timeout ? Json(*timeout) : Json(nullptr)}};
}

RetryConfig RetryConfig::with_error_translators(std::vector<ErrorTranslator> translators) const {
  RetryConfig copy = *this;
  copy.error_translators = std::move(translators);
  return copy;
}

RetryConfig RetryConfig::with_error_translator(ErrorTranslator translator) const {
  RetryConfig copy = *this;
  copy.error_translators.push_back(std::move(translator));
  return copy;
}

double RetryConfig::delay_before_retry(int retry) const noexcept {
  const double delay = base_delay * std::pow(2.0, std::max(0, retry - 1));
  return std::min(delay, max_delay);
}

std::exception_ptr translate_error(const std::exception_ptr& error,
                                   const std::vector<ErrorTranslator>& translators) {
  std::exception_ptr current = error;
  for (const auto& translator : translators) {
    if (!translator) {
      continue;
    }
    if (std::exception_ptr translated = translator(current)) {
      current = std::move(translated);
    }
  }
  return current;
}

namespace {

// A strand for the attempts of a timed run. Over a bare io_context executor
// (plain or work-tracking) the strand fits an any_io_executor's inline
// storage; over the type-erased one it would not, and every asynchronous
// operation of every attempt would allocate a copy of it.
asio::any_io_executor serial_executor_for(const asio::any_io_executor& executor) {
  using Plain = asio::io_context::executor_type;
  using Tracked =
      decltype(asio::prefer(std::declval<Plain>(), asio::execution::outstanding_work.tracked));
  if (const auto* plain = executor.target<Plain>()) {
    return asio::make_strand(*plain);
  }
  if (const auto* tracked = executor.target<Tracked>()) {
    return asio::make_strand(*tracked);
  }
  return asio::make_strand(executor);
}

// The attempts under one timer for the whole run. They run as their own
// thread of execution, on a strand of the caller's executor, so that the timer
// can cancel them through a slot of ours: the timer's handler and the
// forwarding of the caller's cancellation run on that strand too, and on a
// pool of threads they could otherwise touch the slot while an attempt does.
asio::awaitable<void> timed_attempt_loop(std::function<asio::awaitable<void>()> attempt,
                                         const RetryConfig& config) {
  const asio::any_io_executor strand = serial_executor_for(co_await asio::this_coro::executor);
  auto watch = std::make_shared<TimeoutWatch>();
  asio::steady_timer timer(strand, to_duration(*config.timeout));
  timer.async_wait([watch](const boost::system::error_code& error) {
    if (!error && !watch->finished) {
      watch->expired = true;
      stop_attempts(*watch, asio::cancellation_type::all);
    }
  });
  asio::cancellation_state outer = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot outer_slot = outer.slot();
  if (outer_slot.is_connected()) {
    outer_slot.assign([watch, strand](asio::cancellation_type type) {
      asio::dispatch(strand, [watch, type] { stop_attempts(*watch, type); });
    });
  }
  std::exception_ptr loop_error;
  try {
    // The loop reads the watch while this frame, which holds it, waits.
    co_await asio::co_spawn(strand, attempt_loop(std::move(attempt), config, watch.get()),
                            asio::bind_cancellation_slot(watch->stop.slot(), asio::use_awaitable));
  } catch (...) {
    loop_error = std::current_exception();
  }
  watch->finished = true;
  if (outer_slot.is_connected()) {
    outer_slot.clear();
  }
  timer.cancel();
  if (watch->expired) {
    throw TimeoutError("Operation timed out after " + py_float_repr(*config.timeout) + " seconds");
  }
  if (loop_error) {
    std::rethrow_exception(loop_error);
  }
}

}  // namespace

namespace retry_detail {

// Hands over the loop's own awaitable: the attempt moves into its frame.
asio::awaitable<void> run_with_retry(std::function<asio::awaitable<void>()> attempt,
                                     const RetryConfig& config) {
  config.validate();
  if (config.timeout) {
    return timed_attempt_loop(std::move(attempt), config);
  }
  return attempt_loop(std::move(attempt), config);
}

}  // namespace retry_detail

}  // namespace morv_core
