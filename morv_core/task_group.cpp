/*
 * Runs a body coroutine and the tasks it spawns on one strand, and resumes the caller with a
 * single outcome once all of them have ended. `with_task_group` launches `ScopeInitiation`, which
 * creates the shared `Group` and spawns `run_body`; `TaskGroup::spawn` adds a `Task` driven by
 * `run_task`. The completion handlers `BodyDone` and `TaskDone` record errors, spread cancellation
 * and then call `finish_if_done`. `Group` has no lock, so its state relies on the strand for
 * exclusion.
 */
#include "morv_core/task_group.hpp"

#include <algorithm>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <utility>

#include "morv_core/async_sync.hpp"
#include "morv_core/internal/completion.hpp"

namespace morv_core {

namespace asio = boost::asio;

namespace {

// Only a count of 1 is singular: 1 gives "(1 sub-exception)", 0 and 2 give "sub-exceptions".
std::string group_text(const std::string& message, std::size_t count) {
  return message + " (" + std::to_string(count) + " sub-exception" + (count == 1 ? "" : "s") + ")";
}

std::exception_ptr cancellation() {
  return std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted));
}

}  // namespace

// The base class is initialised first, so the count is read before `exceptions` is moved from.
ExceptionGroup::ExceptionGroup(const std::string& message,
                               std::vector<std::exception_ptr> exceptions)
    : std::runtime_error(group_text(message, exceptions.size())),
      message_(message),
      exceptions_(std::move(exceptions)) {}

void throw_cancelled() {
  throw boost::system::system_error(asio::error::operation_aborted);
}

// `post` never runs its handler inline, so the caller queues behind work that is already waiting.
asio::awaitable<void> yield_now() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

asio::awaitable<void> with_cleanup(std::function<asio::awaitable<void>()> body,
                                   std::function<asio::awaitable<void>()> cleanup) {
  // A catch block cannot contain `co_await`, so the error is stored and raised again after the
  // clean-up.
  std::exception_ptr outcome;
  try {
    co_await body();
  } catch (...) {
    outcome = std::current_exception();
  }
  // A cancellation already delivered would fail every await of the clean-up.
  co_await asio::this_coro::reset_cancellation_state();
  co_await cleanup();
  if (outcome) {
    std::rethrow_exception(outcome);
  }
}

asio::awaitable<void> sleep_for(double seconds) {
  // Written as a negation so that NaN takes this branch too.
  if (!(seconds > 0)) {
    co_await yield_now();
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           std::chrono::duration_cast<asio::steady_timer::duration>(
                               std::chrono::duration<double>(seconds)));
  co_await timer.async_wait(asio::use_awaitable);
}

namespace task_group_detail {

using Strand = asio::strand<asio::any_io_executor>;

using internal::Completion;
using internal::HandlerCompletion;

struct Task {
  std::function<asio::awaitable<void>()> make;
  asio::cancellation_signal signal;
  // A cancellation asked for before the coroutine is attached to its slot
  // would be lost; the coroutine checks this flag first.
  bool cancel_requested = false;
  // Set by `TaskDone` once the coroutine is over; from then on `cancel` does nothing.
  bool finished = false;
  // Null after a normal end; a cancellation is stored as well, so that `TaskHandle::wait` can
  // raise it.
  std::exception_ptr error;
  AsyncEvent ended;

  void cancel() {
    if (!finished) {
      cancel_requested = true;
      signal.emit(asio::cancellation_type::all);
    }
  }
};

// Touched only on `strand` once the scope has started.
struct Group {
  Group(Strand strand, std::function<asio::awaitable<void>(TaskGroup&)> body)
      : strand(std::move(strand)), body(std::move(body)) {}

  Strand strand;
  std::function<asio::awaitable<void>(TaskGroup&)> body;
  asio::cancellation_signal body_signal;
  bool body_cancel_requested = false;
  bool body_done = false;
  std::exception_ptr body_error;
  // Never reset: a task spawned after this is set starts out cancelled.
  bool aborting = false;
  // Tasks that have not ended; `TaskDone` removes each one, and the scope cannot complete until
  // this is empty.
  std::vector<std::shared_ptr<Task>> running;
  std::vector<std::exception_ptr> errors;
  std::unique_ptr<Completion> completion;

  void cancel_body() {
    if (!body_done) {
      body_cancel_requested = true;
      body_signal.emit(asio::cancellation_type::all);
    }
  }

  void abort() {
    aborting = true;
    // Loops over a copy, so a change to `running` during a cancel cannot invalidate the iteration.
    for (const auto& task : std::vector<std::shared_ptr<Task>>(running)) {
      task->cancel();
    }
  }

  // Called after every ending, but only the last one gets through: with the body done and two
  // tasks running, the first `TaskDone` returns early and the second completes the scope. Gathered
  // errors win over `body_error`, which after a task failure is often just the cancellation that
  // the failure caused.
  void finish_if_done() {
    if (!body_done || !running.empty() || !completion) {
      return;
    }
    std::exception_ptr outcome = body_error;
    if (!errors.empty()) {
      outcome = std::make_exception_ptr(
          ExceptionGroup("unhandled errors in a TaskGroup", std::move(errors)));
    }
    // Releases the body's captures before the caller is resumed.
    body = nullptr;
    // The field is emptied before completing, so a later call finds no completion and cannot
    // deliver twice.
    std::exchange(completion, nullptr)->complete(std::move(outcome));
  }
};

// Errors are kept in the task rather than escaping. A task cancelled before it starts never calls
// `make`.
asio::awaitable<void> run_task(std::shared_ptr<Task> task) {
  try {
    if (task->cancel_requested) {
      throw_cancelled();
    }
    co_await task->make();
  } catch (...) {
    task->error = std::current_exception();
  }
}

struct TaskDone {
  std::shared_ptr<Group> group;
  std::shared_ptr<Task> task;

  void operator()(std::exception_ptr spawn_error) const {
    task->signal.slot().clear();
    task->finished = true;
    // The coroutine's own error takes precedence; `spawn_error` covers a failure outside the try
    // block of `run_task`.
    if (!task->error) {
      task->error = std::move(spawn_error);
    }
    // Must come before `finish_if_done`, which would otherwise still count this task as running.
    std::erase(group->running, task);
    // A cancelled task is left out of `errors` and does not disturb its siblings.
    if (task->error && !is_cancellation(task->error)) {
      group->errors.push_back(task->error);
      group->abort();
      group->cancel_body();
    }
    // Released only now because the coroutine may refer to the callable's captures until it ends.
    task->make = nullptr;
    task->ended.set();
    group->finish_if_done();
  }
};

asio::awaitable<void> run_body(std::shared_ptr<Group> group) {
  try {
    if (group->body_cancel_requested) {
      throw_cancelled();
    }
    // Lives in this coroutine's frame, so the reference given to the body is valid until the body
    // ends.
    TaskGroup handle(group);
    co_await group->body(handle);
  } catch (...) {
    group->body_error = std::current_exception();
  }
}

struct BodyDone {
  std::shared_ptr<Group> group;

  void operator()(std::exception_ptr spawn_error) const {
    group->body_signal.slot().clear();
    group->body_done = true;
    if (!group->body_error) {
      group->body_error = std::move(spawn_error);
    }
    // A cancelled body stops the tasks too, but only a real error joins `errors`. After a normal
    // return the tasks run on.
    if (group->body_error) {
      if (!is_cancellation(group->body_error)) {
        group->errors.push_back(group->body_error);
      }
      group->abort();
    }
    group->finish_if_done();
  }
};

struct ScopeInitiation {
  template <typename Handler>
  void operator()(Handler handler, asio::any_io_executor executor,
                  std::function<asio::awaitable<void>(TaskGroup&)> body) const {
    auto group = std::make_shared<Group>(asio::make_strand(executor), std::move(body));
    // Must be read before `handler` is moved into the completion below.
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([group](asio::cancellation_type) {
        // The cancellation may be emitted off the strand, so the work is posted there; the
        // captured pointer keeps the group alive until it runs.
        asio::post(group->strand, [group] {
          if (!group->body_done) {
            group->cancel_body();
          } else if (group->completion) {
            // The body is over and the tasks are being awaited: stop them.
            if (!group->body_error) {
              // Tasks that end by cancellation add no error, so without this the scope would look
              // like a normal return.
              group->body_error = cancellation();
            }
            group->abort();
          }
        });
      });
    }
    // Set before the body is spawned, since `finish_if_done` does nothing without it.
    group->completion = std::make_unique<HandlerCompletion<Handler>>(std::move(handler));
    asio::dispatch(group->strand, [group] {
      asio::co_spawn(group->strand, run_body(group),
                     asio::bind_cancellation_slot(group->body_signal.slot(), BodyDone{group}));
    });
  }
};

}  // namespace task_group_detail

// The error stays in the task, so each waiter gets it, including one that starts waiting after the
// end.
asio::awaitable<void> TaskHandle::wait() const {
  co_await task_->ended.wait();
  if (task_->error) {
    std::rethrow_exception(task_->error);
  }
}

bool TaskHandle::done() const {
  return !task_ || task_->finished;
}

void TaskHandle::cancel() const {
  if (task_) {
    task_->cancel();
  }
}

TaskHandle TaskGroup::spawn(std::function<asio::awaitable<void>()> make) {
  auto task = std::make_shared<task_group_detail::Task>();
  task->make = std::move(make);
  // `run_task` sees the flag and raises the cancellation before calling `make`, yet the task still
  // ends through `TaskDone` like any other.
  if (group_->aborting) {
    task->cancel_requested = true;
  }
  // Registered before it is launched, so the scope cannot finish without it.
  group_->running.push_back(task);
  asio::co_spawn(
      group_->strand, task_group_detail::run_task(task),
      asio::bind_cancellation_slot(task->signal.slot(), task_group_detail::TaskDone{group_, task}));
  return TaskHandle(task);
}

asio::awaitable<void> with_task_group(std::function<asio::awaitable<void>(TaskGroup&)> body) {
  auto executor = co_await asio::this_coro::executor;
  // A non-null `exception_ptr` passed to the completion is raised here, in the awaiting coroutine.
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      task_group_detail::ScopeInitiation{}, asio::use_awaitable, executor, std::move(body));
}

}  // namespace morv_core
