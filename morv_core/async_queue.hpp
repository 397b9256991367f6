// An unbounded first-in first-out queue that coroutines can await.
//
//   AsyncQueue<Event> queue;
//   queue.put_nowait(event);              // never waits: there is no bound
//   Event next = co_await queue.get();    // suspends while the queue is empty
//
// `put` exists beside `put_nowait` for callers written against a bounded
// queue; it completes at once. Producers and consumers may run on several
// threads: the items are guarded by a mutex and an empty queue parks its
// consumers on an `AsyncEvent`, so a put from another thread always wakes
// them. A consumer cancelled while it waits raises `operation_aborted` and
// takes nothing from the queue. Destroying the queue while a consumer waits
// is a programming error.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "morv_core/async_sync.hpp"

namespace morv_core {

template <typename T>
class AsyncQueue {
 public:
  AsyncQueue() = default;
  AsyncQueue(const AsyncQueue&) = delete;
  AsyncQueue& operator=(const AsyncQueue&) = delete;

  // Wakes under the items' lock: a consumer on another thread may take the
  // item, and then destroy the queue, as soon as that lock is free, so
  // nothing of the queue is touched after it.
  void put_nowait(T item) {
    std::lock_guard guard(mutex_);
    items_.push_back(std::move(item));
    not_empty_.set();
  }

  boost::asio::awaitable<void> put(T item) {
    put_nowait(std::move(item));
    co_return;
  }

  std::optional<T> get_nowait() {
    std::lock_guard guard(mutex_);
    return take_locked();
  }

  boost::asio::awaitable<T> get() {
    for (;;) {
      {
        std::lock_guard guard(mutex_);
        if (std::optional<T> item = take_locked()) {
          co_return std::move(*item);
        }
        // Cleared under the items' mutex: a put that lands after this point
        // sets the event again, so the wait below cannot miss it.
        not_empty_.clear();
      }
      co_await not_empty_.wait();
    }
  }

  std::size_t size() const {
    std::lock_guard guard(mutex_);
    return items_.size();
  }
  bool empty() const { return size() == 0; }

 private:
  std::optional<T> take_locked() {
    if (items_.empty()) {
      return std::nullopt;
    }
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    return item;
  }

  mutable std::mutex mutex_;
  std::deque<T> items_;
  AsyncEvent not_empty_;
};

}  // namespace morv_core
