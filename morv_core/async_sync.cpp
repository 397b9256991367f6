#include "morv_core/async_sync.hpp"

#include <algorithm>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace morv_core {
namespace async_sync_detail {

namespace asio = boost::asio;
using boost::system::error_code;

// The completion handler of a suspended wait, with its type erased.
class Resumption {
 public:
  virtual ~Resumption() = default;
  // Resumes the waiting coroutine on its own executor; never inline, so no
  // caller ever runs a waiter's code while holding a lock.
  virtual void resume(error_code result) = 0;
};

// True when this thread is running the io_context that `executor` hands its
// work to: a loop's own executor, or a strand over one. Executors of other
// kinds count as foreign.
bool runs_in_this_thread(const asio::any_io_executor& executor);

template <typename Executor>
bool runs_in_this_thread(const Executor&) {
  return false;
}

template <typename Allocator, std::uintptr_t Bits>
bool runs_in_this_thread(const asio::io_context::basic_executor_type<Allocator, Bits>& loop) {
  return loop.running_in_this_thread();
}

template <typename Inner>
bool runs_in_this_thread(const asio::strand<Inner>& strand) {
  return runs_in_this_thread(strand.get_inner_executor());
}

bool runs_in_this_thread(const asio::any_io_executor& executor) {
  using Loop = asio::io_context::executor_type;
  using TrackedLoop =
      decltype(asio::prefer(std::declval<Loop>(), asio::execution::outstanding_work.tracked));
  // The kinds this library makes: strands over the loop's type-erased
  // executor (task_group.cpp) or over the loop (retry.cpp), and the loop's
  // own. A task group's strand, the kind most waiters have, is looked for
  // first.
  if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>()) {
    return runs_in_this_thread(*strand);
  }
  if (const auto* strand = executor.target<asio::strand<Loop>>()) {
    return runs_in_this_thread(*strand);
  }
  if (const auto* strand = executor.target<asio::strand<TrackedLoop>>()) {
    return runs_in_this_thread(*strand);
  }
  if (const auto* loop = executor.target<Loop>()) {
    return runs_in_this_thread(*loop);
  }
  if (const auto* loop = executor.target<TrackedLoop>()) {
    return runs_in_this_thread(*loop);
  }
  return false;
}

template <typename Handler>
class HandlerResumption final : public Resumption {
 public:
  explicit HandlerResumption(Handler handler) : handler_(std::move(handler)) {}

  // A wake-up may come from any thread, and the waiter's loop may run the
  // handler, finish and be destroyed before `post` has returned here (a
  // `run_sync` ending). What a thread that is not running that loop touches
  // after the handler can run is therefore covered by work counted on the
  // loop: a loop that is run to its end cannot end while `tracked` lives.
  // No other copy of the executor is left by then (the check's is gone
  // before the post), its copies of a strand go first (the strand's own
  // state is dropped before the work it wraps), and the last release of
  // that work stops the loop under the loop's own lock, which the loop must
  // take before it can end; nothing is touched after.
  //
  // A waker that is a handler of the waiter's loop (one coroutine of a
  // conversation waking another, or the waiter itself, ready at once) needs
  // no count: the loop counts the handler it is running as work until it
  // returns, so the loop cannot end under it, on this thread or on another
  // that runs the same loop, and `executor` holds the strand's state. The
  // count would cost a copy of the executor that fits no inline storage,
  // allocated and freed on every wake-up.
  void resume(error_code result) override {
    if (runs_in_this_thread(asio::get_associated_executor(handler_))) {
      const auto executor = asio::get_associated_executor(handler_);
      asio::post(executor, resumed(result));
    } else {
      const auto tracked = asio::prefer(asio::get_associated_executor(handler_),
                                        asio::execution::outstanding_work.tracked);
      asio::post(tracked, resumed(result));
    }
  }

 private:
  // The handler, to be run on its executor.
  auto resumed(error_code result) {
    return [handler = std::move(handler_), result]() mutable {
      asio::get_associated_cancellation_slot(handler).clear();
      std::move(handler)(result);
    };
  }

  Handler handler_;
};

// A suspended coroutine. It joins its owner's queue in the same critical
// section that stores its handler, so whoever takes it from the queue can
// always resume it: a wake-up cannot arrive before the wait has started, and
// nothing but the owner's state mutex is shared between threads.
struct Waiter {
  std::unique_ptr<Resumption> resumption;  // guarded by the owner's state mutex
};

using Queue = std::deque<std::shared_ptr<Waiter>>;

// Cancelling a wait that has not been woken takes the waiter out of the queue
// and resumes it with `operation_aborted`; after a wake-up it does nothing.
struct CancelWait {
  std::mutex* state_mutex;
  Queue* waiters;
  std::shared_ptr<Waiter> waiter;

  void operator()(asio::cancellation_type) const {
    std::unique_lock lock(*state_mutex);
    if (!waiter->resumption)
      return;
    std::unique_ptr<Resumption> resumption = std::move(waiter->resumption);
    waiters->erase(std::remove(waiters->begin(), waiters->end(), waiter), waiters->end());
    lock.unlock();
    resumption->resume(asio::error::operation_aborted);
  }
};

// Checks `ready(owner)` under the state mutex: true completes the wait at
// once; otherwise the waiter is queued. (A plain function pointer, not a
// closure: docs/architecture.md, awaited calls.)
struct ParkInitiation {
  std::mutex* state_mutex;
  Queue* waiters;
  bool (*ready)(void* owner);
  void* owner;

  template <typename Handler>
  void operator()(Handler handler) const {
    std::unique_lock lock(*state_mutex);
    if (ready(owner)) {
      lock.unlock();
      HandlerResumption<Handler>(std::move(handler)).resume({});
      return;
    }
    auto waiter = std::make_shared<Waiter>();
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign(CancelWait{state_mutex, waiters, waiter});
    }
    waiter->resumption = std::make_unique<HandlerResumption<Handler>>(std::move(handler));
    waiters->push_back(std::move(waiter));
  }
};

asio::awaitable<void> park(std::mutex& state_mutex, Queue& waiters, bool (*ready)(void*),
                           void* owner) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code)>(
      ParkInitiation{&state_mutex, &waiters, ready, owner}, asio::use_awaitable);
}

// Takes the front waiter's handler; called under the state mutex.
std::unique_ptr<Resumption> take_front(Queue& waiters) {
  std::unique_ptr<Resumption> resumption = std::move(waiters.front()->resumption);
  waiters.pop_front();
  return resumption;
}

}  // namespace async_sync_detail

using async_sync_detail::Resumption;

AsyncLock& AsyncLock::operator=(AsyncLock&& other) noexcept {
  if (this != &other) {
    unlock();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

void AsyncLock::unlock() noexcept {
  if (mutex_ != nullptr) {
    std::exchange(mutex_, nullptr)->unlock();
  }
}

boost::asio::awaitable<void> AsyncMutex::lock() {
  return async_sync_detail::park(
      state_mutex_, waiters_,
      [](void* owner) {
        auto& mutex = *static_cast<AsyncMutex*>(owner);
        return !std::exchange(mutex.locked_, true);
      },
      this);
}

boost::asio::awaitable<AsyncLock> AsyncMutex::scoped_lock() {
  // A free mutex with no one queued is taken on the spot; a trip through the
  // event loop would only delay the caller. A held one keeps the queue's order.
  if (!try_lock()) {
    co_await lock();
  }
  co_return AsyncLock(*this);
}

bool AsyncMutex::try_lock() {
  std::lock_guard guard(state_mutex_);
  return !std::exchange(locked_, true);
}

void AsyncMutex::unlock() {
  std::unique_ptr<Resumption> next;
  {
    std::lock_guard guard(state_mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // Ownership passes straight to the next waiter; the mutex stays locked.
    next = async_sync_detail::take_front(waiters_);
  }
  next->resume({});
}

bool AsyncMutex::is_locked() const {
  std::lock_guard guard(state_mutex_);
  return locked_;
}

boost::asio::awaitable<void> AsyncEvent::wait() {
  return async_sync_detail::park(
      state_mutex_, waiters_, [](void* owner) { return static_cast<AsyncEvent*>(owner)->set_; },
      this);
}

void AsyncEvent::set() {
  std::vector<std::unique_ptr<Resumption>> woken;
  {
    std::lock_guard guard(state_mutex_);
    set_ = true;
    while (!waiters_.empty()) {
      woken.push_back(async_sync_detail::take_front(waiters_));
    }
  }
  for (auto& resumption : woken) {
    resumption->resume({});
  }
}

void AsyncEvent::clear() {
  std::lock_guard guard(state_mutex_);
  set_ = false;
}

bool AsyncEvent::is_set() const {
  std::lock_guard guard(state_mutex_);
  return set_;
}

}  // namespace morv_core
