// Coroutine-friendly mutex and event.
//
// `AsyncMutex` serialises coroutines without blocking their threads: waiters
// queue in arrival order and each resumes on its own executor.
//
//   AsyncMutex mutex;
//   {
//     AsyncLock lock = co_await mutex.scoped_lock();
//     // ... one coroutine at a time ...
//   }  // released here
//
// `AsyncEvent` is a flag that coroutines can await: `co_await event.wait()`
// returns at once when the flag is set, otherwise when `set()` is called.
//
// Both may be used from several threads: a waiter joins the queue in the same
// step that suspends it, so a wake-up from another thread is never lost, and
// every waiter resumes on its own executor. A waiter that is cancelled while
// waiting leaves the queue and raises `operation_aborted`; it never holds the
// mutex afterwards. Destroying either object while coroutines wait on it is a
// programming error.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace morv_core {

namespace async_sync_detail {
struct Waiter;
}

class AsyncMutex;

// Holds an `AsyncMutex` and releases it on destruction.
class AsyncLock {
 public:
  AsyncLock() = default;
  explicit AsyncLock(AsyncMutex& mutex) : mutex_(&mutex) {}
  AsyncLock(AsyncLock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  AsyncLock& operator=(AsyncLock&& other) noexcept;
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;
  ~AsyncLock() { unlock(); }

  bool owns_lock() const noexcept { return mutex_ != nullptr; }
  void unlock() noexcept;

 private:
  AsyncMutex* mutex_ = nullptr;
};

class AsyncMutex {
 public:
  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  boost::asio::awaitable<void> lock();
  boost::asio::awaitable<AsyncLock> scoped_lock();
  bool try_lock();
  // Hands the mutex to the next waiter, if any.
  void unlock();
  bool is_locked() const;

 private:
  mutable std::mutex state_mutex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<async_sync_detail::Waiter>> waiters_;
};

class AsyncEvent {
 public:
  AsyncEvent() = default;
  AsyncEvent(const AsyncEvent&) = delete;
  AsyncEvent& operator=(const AsyncEvent&) = delete;

  boost::asio::awaitable<void> wait();
  // Sets the flag and wakes every waiter.
  void set();
  void clear();
  bool is_set() const;

 private:
  mutable std::mutex state_mutex_;
  bool set_ = false;
  std::deque<std::shared_ptr<async_sync_detail::Waiter>> waiters_;
};

}  // namespace morv_core
