#include "morv_core/async_sync.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace morv_core {
namespace async_sync_detail {

namespace asio = boost::asio;

// A parked coroutine: it waits on a timer that never expires and is woken by
// expiring that timer on the timer's own executor.
struct Waiter {
  explicit Waiter(const asio::any_io_executor& executor)
      : timer(executor, asio::steady_timer::time_point::max()) {}

  asio::steady_timer timer;
  bool granted = false;  // guarded by the owner's state mutex
};

// Expiring the timer, rather than cancelling its wait, also wakes a waiter
// whose wait has not started yet: on a thread pool this post can run before
// the parked coroutine reaches `async_wait`, and a cancel would then be lost.
void wake(const std::shared_ptr<Waiter>& waiter) {
  asio::post(waiter->timer.get_executor(),
             [waiter] { waiter->timer.expires_at(asio::steady_timer::time_point::min()); });
}

// Parks until woken. Returns normally when `granted` was set by the owner;
// otherwise the wait was cancelled from outside and the waiter leaves the
// owner's queue. (No callable parameter: g++ 12 destroys closure-typed
// coroutine parameters twice.)
asio::awaitable<void> park(std::shared_ptr<Waiter> waiter, std::mutex& state_mutex,
                           std::deque<std::shared_ptr<Waiter>>& waiters) {
  try {
    co_await waiter->timer.async_wait(asio::use_awaitable);
  } catch (const boost::system::system_error& error) {
    if (error.code() != asio::error::operation_aborted) {
      throw;
    }
  }
  std::unique_lock lock(state_mutex);
  if (waiter->granted) {
    co_return;
  }
  waiters.erase(std::remove(waiters.begin(), waiters.end(), waiter), waiters.end());
  lock.unlock();
  throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace async_sync_detail

using async_sync_detail::Waiter;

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
  auto executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard guard(state_mutex_);
    if (!locked_) {
      locked_ = true;
      co_return;
    }
    waiter = std::make_shared<Waiter>(executor);
    waiters_.push_back(waiter);
  }
  co_await async_sync_detail::park(waiter, state_mutex_, waiters_);
}

boost::asio::awaitable<AsyncLock> AsyncMutex::scoped_lock() {
  co_await lock();
  co_return AsyncLock(*this);
}

bool AsyncMutex::try_lock() {
  std::lock_guard guard(state_mutex_);
  if (locked_) {
    return false;
  }
  locked_ = true;
  return true;
}

void AsyncMutex::unlock() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard guard(state_mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // Ownership passes straight to the next waiter; the mutex stays locked.
    next = waiters_.front();
    waiters_.pop_front();
    next->granted = true;
  }
  async_sync_detail::wake(next);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard guard(state_mutex_);
  return locked_;
}

boost::asio::awaitable<void> AsyncEvent::wait() {
  auto executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard guard(state_mutex_);
    if (set_) {
      co_return;
    }
    waiter = std::make_shared<Waiter>(executor);
    waiters_.push_back(waiter);
  }
  co_await async_sync_detail::park(waiter, state_mutex_, waiters_);
}

void AsyncEvent::set() {
  std::deque<std::shared_ptr<Waiter>> woken;
  {
    std::lock_guard guard(state_mutex_);
    set_ = true;
    woken.swap(waiters_);
    for (auto& waiter : woken) {
      waiter->granted = true;
    }
  }
  for (auto& waiter : woken) {
    async_sync_detail::wake(waiter);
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
