#include "morv_core/concurrency.hpp"

#include <algorithm>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detail/thread_context.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/internal/completion.hpp"
#include "morv_core/task_group.hpp"

namespace morv_core::concurrency_detail {
namespace {

namespace asio = boost::asio;

// Set while a worker of the pool runs blocking work, so that `run_blocking`
// can tell a worker (allowed to block) from an event loop (not allowed).
thread_local bool in_worker = false;

std::size_t pool_size() {
  return std::max(4u, std::thread::hardware_concurrency());
}

asio::thread_pool& worker_pool() {
  static asio::thread_pool pool(pool_size());
  return pool;
}

bool running_an_event_loop() {
  return !in_worker && asio::detail::thread_context::top_of_thread_call_stack() != nullptr;
}

using internal::Completion;
using internal::HandlerCompletion;

using Strand = asio::strand<asio::any_io_executor>;

// Everything the awaitables of one gather share. Only code running on
// `strand` touches it after the start, so the awaitables take turns as on an
// event loop even when the caller's executor is a thread pool, and a
// cancellation is emitted on the thread its receiver runs on.
struct Gather {
  using Tasks = std::vector<std::function<asio::awaitable<void>()>>;

  Gather(Strand strand, Tasks tasks)
      : strand(std::move(strand)),
        tasks(std::move(tasks)),
        signals(this->tasks.size()),
        errors(this->tasks.size()),
        done(this->tasks.size()),
        remaining(this->tasks.size()) {}

  Strand strand;
  // The awaitables' coroutines may refer to the callables that made them.
  Tasks tasks;
  std::vector<asio::cancellation_signal> signals;
  std::vector<std::exception_ptr> errors;
  std::vector<bool> done;
  std::size_t remaining;
  std::exception_ptr first_error;
  std::unique_ptr<Completion> completion;

  void cancel_pending(asio::cancellation_type type) {
    for (std::size_t i = 0; i < signals.size(); ++i) {
      if (!done[i]) {
        signals[i].emit(type);
      }
    }
  }
};

// One awaitable of a gather. Its error stays in the gather rather than going
// through co_spawn, whose copies of it would be released on the strand's
// thread while the caller may already be reading it.
asio::awaitable<void> run_task(std::shared_ptr<Gather> gather, std::size_t index) {
  try {
    co_await gather->tasks[index]();
  } catch (...) {
    gather->errors[index] = std::current_exception();
  }
}

// Completes one awaitable of a gather; co_spawn runs it on the gather's
// strand, since it names no executor of its own.
struct TaskDone {
  std::shared_ptr<Gather> gather;
  std::size_t index;

  void operator()(std::exception_ptr spawn_error) const {
    gather->done[index] = true;
    gather->signals[index].slot().clear();
    std::exception_ptr error = std::exchange(gather->errors[index], nullptr);
    if (!error) {
      error = std::move(spawn_error);
    }
    if (error && !gather->first_error) {
      // The first failure in completion order is the cause; the failures of
      // the others are the cancellations it triggers.
      gather->first_error = std::move(error);
      gather->cancel_pending(asio::cancellation_type::all);
    }
    if (--gather->remaining == 0) {
      std::exchange(gather->completion, nullptr)
          ->complete(std::exchange(gather->first_error, nullptr));
    }
  }
};

struct GatherInitiation {
  template <typename Handler>
  void operator()(Handler handler, asio::any_io_executor executor,
                  std::vector<std::function<asio::awaitable<void>()>> tasks) const {
    auto gather = std::make_shared<Gather>(asio::make_strand(executor), std::move(tasks));
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      // The caller's canceller runs wherever the caller runs; the awaitables
      // hear of it on their strand. The gather stays alive until then.
      slot.assign([gather](asio::cancellation_type type) {
        asio::post(gather->strand, [gather, type] { gather->cancel_pending(type); });
      });
    }
    gather->completion = std::make_unique<HandlerCompletion<Handler>>(std::move(handler));
    // Spawned from the strand, so no awaitable finishes before all started.
    asio::dispatch(gather->strand, [gather] {
      for (std::size_t i = 0; i < gather->tasks.size(); ++i) {
        asio::co_spawn(
            gather->strand, run_task(gather, i),
            asio::bind_cancellation_slot(gather->signals[i].slot(), TaskDone{gather, i}));
      }
    });
  }
};

}  // namespace

asio::awaitable<void> gather_all(std::vector<std::function<asio::awaitable<void>()>> tasks) {
  if (tasks.empty()) {
    co_return;
  }
  auto executor = co_await asio::this_coro::executor;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      GatherInitiation{}, asio::use_awaitable, executor, std::move(tasks));
}

namespace {

// Marks the current thread as a worker for the time of one job.
class WorkerScope {
 public:
  WorkerScope() { in_worker = true; }
  ~WorkerScope() { in_worker = false; }
  WorkerScope(const WorkerScope&) = delete;
  WorkerScope& operator=(const WorkerScope&) = delete;
};

// Clears the worker mark for the time a worker runs an event loop of its own.
class NotAWorker {
 public:
  NotAWorker() : was_(in_worker) { in_worker = false; }
  ~NotAWorker() { in_worker = was_; }
  NotAWorker(const NotAWorker&) = delete;
  NotAWorker& operator=(const NotAWorker&) = delete;

 private:
  bool was_;
};

// Runs the job on the pool and posts its outcome to the caller's executor.
// The job cannot be interrupted, so the caller's cancellation is not heard
// here: the caller resumes once the job returned (its frame, which the job
// may reference, outlives the job) and meets the cancellation at its next
// suspension.
struct WorkerInitiation {
  template <typename Handler>
  void operator()(Handler handler, std::function<void()> work) const {
    auto caller = asio::prefer(asio::get_associated_executor(handler),
                               asio::execution::outstanding_work.tracked);
    asio::post(worker_pool(), [work = std::move(work), handler = std::move(handler),
                               caller = std::move(caller)]() mutable {
      std::exception_ptr error;
      try {
        WorkerScope scope;
        work();
      } catch (...) {
        error = std::current_exception();
      }
      asio::post(caller, [handler = std::move(handler), error = std::move(error)]() mutable {
        std::move(handler)(std::move(error));
      });
    });
  }
};

}  // namespace

asio::awaitable<void> run_on_worker(std::function<void()> work) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      WorkerInitiation{}, asio::use_awaitable, std::move(work));
}

namespace {

// One piece of stoppable work, shared by the worker and the caller's
// canceller: whichever ends first completes the caller, once.
class StoppableWork : public std::enable_shared_from_this<StoppableWork> {
 public:
  std::function<void(std::stop_token)> work;
  std::stop_source stop;

  void start(asio::any_io_executor caller, std::unique_ptr<internal::Completion> completion) {
    caller_ = std::move(caller);
    completion_ = std::move(completion);
  }

  // The work's end: completes the caller unless it has left.
  void finish(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (!completed_) {
      complete(std::move(error));
    }
  }

  // The caller's cancellation: the caller resumes at once. The stop follows
  // on the caller's executor, after whatever else is cancelled in the same
  // turn (one deadline ending many calls); a worker that the stop frees asks
  // that executor before it starts the next work (`still_waiting`).
  void cancel() {
    std::lock_guard lock(mutex_);
    if (completed_) {
      return;
    }
    asio::post(caller_, RequestStop(shared_from_this()));
    complete(cancellation());
  }

  // Whether the caller still waits for the work that a worker is about to
  // start; blocks that worker until the caller's loop has answered. The
  // question goes to that loop as a timer due at this moment: a loop handles
  // its timers in the order they fall due, so every deadline of the caller's
  // that passed before now (a timer of the same loop) has been handled, and
  // the caller it ended is found gone, even when its deadline falls a moment
  // after another's whose stop freed this worker. A loop that drops the
  // question unanswered counts as gone too.
  bool still_waiting() {
    asio::any_io_executor caller;
    {
      std::lock_guard lock(mutex_);
      if (completed_) {
        return false;
      }
      // Counted work: the caller's loop lives while this thread asks it.
      caller = caller_;
    }
    std::promise<bool> answer;
    std::future<bool> answered = answer.get_future();
    auto timer = std::make_shared<asio::steady_timer>(
        asio::prefer(caller, asio::execution::outstanding_work.untracked),
        asio::steady_timer::clock_type::now());
    asio::steady_timer& due = *timer;
    due.async_wait(Claim(shared_from_this(), std::move(timer), std::move(answer)));
    caller = asio::any_io_executor();
    return answered.get();
  }

 private:
  // Requests the stop when run, or when dropped unrun (its executor shut
  // down), so that the work hears of it either way.
  class RequestStop {
   public:
    explicit RequestStop(std::shared_ptr<StoppableWork> work) : work_(std::move(work)) {}
    RequestStop(RequestStop&&) noexcept = default;
    RequestStop& operator=(RequestStop&&) noexcept = default;
    ~RequestStop() {
      if (work_) {
        work_->stop.request_stop();
      }
    }
    void operator()() { std::exchange(work_, nullptr)->stop.request_stop(); }

   private:
    std::shared_ptr<StoppableWork> work_;
  };

  // Answers `still_waiting` on the caller's loop; holds the timer that
  // brought it there until then.
  class Claim {
   public:
    Claim(std::shared_ptr<StoppableWork> work, std::shared_ptr<asio::steady_timer> timer,
          std::promise<bool> answer)
        : work_(std::move(work)), timer_(std::move(timer)), answer_(std::move(answer)) {}
    Claim(Claim&&) noexcept = default;
    Claim& operator=(Claim&&) noexcept = default;
    ~Claim() {
      if (work_) {
        answer_.set_value(false);
      }
    }
    void operator()(const boost::system::error_code&) {
      const std::shared_ptr<StoppableWork> work = std::exchange(work_, nullptr);
      bool waiting = false;
      {
        std::lock_guard lock(work->mutex_);
        waiting = !work->completed_;
      }
      answer_.set_value(waiting);
    }

   private:
    std::shared_ptr<StoppableWork> work_;
    std::shared_ptr<asio::steady_timer> timer_;
    std::promise<bool> answer_;
  };

  static std::exception_ptr cancellation() {
    try {
      throw_cancelled();
    } catch (...) {
      return std::current_exception();
    }
  }

  // Holding `mutex_`.
  void complete(std::exception_ptr error) {
    completed_ = true;
    std::exchange(completion_, nullptr)->complete(std::move(error));
    caller_ = asio::any_io_executor();
  }

  std::mutex mutex_;
  bool completed_ = false;
  // Keeps the caller's executor running until the caller is completed; let
  // go then, so work the caller abandoned holds nothing of it.
  asio::any_io_executor caller_;
  std::unique_ptr<internal::Completion> completion_;
};

struct StoppableInitiation {
  template <typename Handler>
  void operator()(Handler handler, std::function<void(std::stop_token)> work) const {
    auto shared = std::make_shared<StoppableWork>();
    shared->work = std::move(work);
    auto caller = asio::prefer(asio::get_associated_executor(handler),
                               asio::execution::outstanding_work.tracked);
    auto slot = asio::get_associated_cancellation_slot(handler);
    shared->start(std::move(caller),
                  std::make_unique<internal::HandlerCompletion<Handler>>(std::move(handler)));
    if (slot.is_connected()) {
      // Runs where the caller's cancellation is emitted, which may be while
      // the work runs on its worker: the first of the two ends the call.
      slot.assign([shared](asio::cancellation_type) { shared->cancel(); });
    }
    asio::post(worker_pool(), [shared] {
      if (!shared->still_waiting()) {
        shared->work = nullptr;
        return;
      }
      std::exception_ptr error;
      try {
        WorkerScope scope;
        shared->work(shared->stop.get_token());
      } catch (...) {
        error = std::current_exception();
      }
      shared->finish(std::move(error));
      // What the work owns goes with it here, whoever completed the caller.
      shared->work = nullptr;
    });
  }
};

}  // namespace

asio::awaitable<void> run_stoppable_on_worker(std::function<void(std::stop_token)> work) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      StoppableInitiation{}, asio::use_awaitable, std::move(work));
}

void run_blocking(std::function<asio::awaitable<void>()> make, std::stop_token stop) {
  if (running_an_event_loop()) {
    throw RuntimeError(
        "syncify() cannot run an awaitable from a thread that is running an event loop");
  }
  if (stop.stop_requested()) {
    throw_cancelled();
  }
  asio::io_context context;
  asio::cancellation_signal cancel;
  auto done = asio::co_spawn(context, make(),
                             asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  {
    // A stop reaches the awaitable on its own loop. The callback is gone
    // before the loop and the signal: its destruction waits for a callback
    // running on the stopping thread.
    std::stop_callback on_stop(stop, [&context, &cancel] {
      asio::post(context, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
    });
    // This loop is an event loop like any other, even on a worker: what runs
    // on it is refused a blocking run of its own.
    const NotAWorker on_own_loop;
    context.run();
  }
  done.get();
}

}  // namespace morv_core::concurrency_detail

namespace morv_core {

std::size_t worker_count() {
  return concurrency_detail::pool_size();
}

}  // namespace morv_core
