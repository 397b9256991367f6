// A scope of concurrent tasks whose failures are gathered, and the two small
// cancellation helpers that such tasks use.
//
// `with_task_group(body)` runs `body` with a `TaskGroup`; the body starts
// tasks with `group.spawn(...)` and may await any of them through its
// `TaskHandle`. The scope ends only when the body and every task have ended:
//   - the body returns normally: the tasks are awaited (not cancelled);
//   - the body raises (a cancellation included): the tasks still running are
//     cancelled and awaited, then the body's outcome is raised;
//   - a task fails with an error other than a cancellation: the body and the
//     other tasks are cancelled and awaited, and the scope raises an
//     `ExceptionGroup` holding every such error, in the order they occurred
//     (an error of the body itself last);
//   - a task that ends by cancellation ends quietly: the others go on.
// Cancelling the scope's caller cancels the body, which then cancels the tasks.
//
//   co_await with_task_group([&](TaskGroup& group) -> awaitable<void> {
//     TaskHandle sender = group.spawn([&] { return send_loop(); });
//     group.spawn([&] { return receive_loop(); });
//     co_await sender.wait();   // raises what the send loop raised
//   });
//
// The body and the tasks take turns on one strand of the caller's executor,
// as on an event loop, so they may share plain state; `spawn`, `cancel` and
// `done` are called from that strand (from the body or a task).
//
// `throw_cancelled()` raises Asio's cancellation (`operation_aborted`), the
// normal end of a task; `yield_now()` lets every other ready task run once;
// `with_cleanup(body, cleanup)` awaits `cleanup` after `body` on every path,
// a cancellation included (which would otherwise stop every later await).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"

namespace morv_core {

// Several errors raised together. `what()` is the message followed by the
// count: "unhandled errors in a TaskGroup (2 sub-exceptions)".
class ExceptionGroup : public std::runtime_error, public PyException {
 public:
  ExceptionGroup(const std::string& message, std::vector<std::exception_ptr> exceptions);
  const char* type_name() const noexcept override { return "ExceptionGroup"; }
  const std::string& message() const noexcept { return message_; }
  const std::vector<std::exception_ptr>& exceptions() const noexcept { return exceptions_; }

 private:
  std::string message_;
  std::vector<std::exception_ptr> exceptions_;
};

[[noreturn]] void throw_cancelled();

// Suspends once on the caller's executor, so that every other ready
// coroutine runs before the caller goes on.
boost::asio::awaitable<void> yield_now();

// Waits `seconds` on a timer of the caller's executor; cancellable. Zero or
// less still suspends once.
boost::asio::awaitable<void> sleep_for(double seconds);

// Awaits `body`, then `cleanup` whatever the body's outcome; an error of
// `cleanup` replaces that outcome, otherwise the body's error is raised.
boost::asio::awaitable<void> with_cleanup(std::function<boost::asio::awaitable<void>()> body,
                                          std::function<boost::asio::awaitable<void>()> cleanup);

namespace task_group_detail {
struct Group;
struct Task;
}  // namespace task_group_detail

class TaskHandle {
 public:
  TaskHandle() = default;

  // Returns when the task has ended; raises its error or its cancellation.
  boost::asio::awaitable<void> wait() const;
  // True for an empty handle too.
  bool done() const;
  // Asks the task to stop; it ends at its next suspension. Nothing for an
  // empty handle.
  void cancel() const;

 private:
  friend class TaskGroup;
  explicit TaskHandle(std::shared_ptr<task_group_detail::Task> task) : task_(std::move(task)) {}
  std::shared_ptr<task_group_detail::Task> task_;
};

class TaskGroup {
 public:
  // Starts the awaitable that `make` returns as a task of the group. The
  // callable is kept until the task ends, so the coroutine may refer to it.
  TaskHandle spawn(std::function<boost::asio::awaitable<void>()> make);

  // Made by `with_task_group` only.
  explicit TaskGroup(std::shared_ptr<task_group_detail::Group> group) : group_(std::move(group)) {}

 private:
  std::shared_ptr<task_group_detail::Group> group_;
};

boost::asio::awaitable<void> with_task_group(
    std::function<boost::asio::awaitable<void>(TaskGroup&)> body);

}  // namespace morv_core
