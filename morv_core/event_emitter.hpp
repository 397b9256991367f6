// The sink of emitted events.
//
// An `EventEmitter` hands every event to its handlers, in the order they were
// added, each done before the next starts; `co_await emitter.emit(event)`
// returns when every handler is done, and a handler's error propagates to
// the emitter's caller (the handlers after it do not see the event). Emitters
// are cheap to copy: copies share their handlers.
//
//   auto collector = std::make_shared<CollectingEventHandler>();
//   EventEmitter emitter({collector});
//   emitter.add_handler([](const Event& event) { std::puts(event.type.c_str()); });
//   co_await emitter.emit(Event(Json("hi"), "response"));
//   collector->events();   // the emitted records, concrete types kept
//
// A handler is a coroutine (`EventHandler`), which may suspend, or completes
// at once (a `SyncEventHandler`, as the built-in handlers are, or a plain
// callable). An emitter calls the latter directly, so a caller that emits
// event after event pays no coroutine frame for them: `emit_now` runs every
// handler that completes at once and gives back what is left, from the first
// handler that may suspend on, which the caller awaits before its next
// emission:
//
//   if (Emission pending = emitter.emit_now(event)) {
//     co_await pending.rest();
//   }
//
// `EventEmitter::with_print_handler()` prints every record to stdout.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <concepts>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "morv_core/event.hpp"

namespace morv_core {

class EventHandler {
 public:
  virtual ~EventHandler() = default;
  // Handles one event; the emitter awaits it before any handler sees the
  // next event, so a handler that suspends holds the stream back.
  virtual boost::asio::awaitable<void> handle(const Event& event) = 0;
};

// A handler whose work is done when `handle_sync` returns. Emitters call it
// directly; awaiting `handle` does the same work.
class SyncEventHandler : public EventHandler {
 public:
  virtual void handle_sync(const Event& event) = 0;
  boost::asio::awaitable<void> handle(const Event& event) final;
};

// Writes one line per record: "[<type>] <value>" (texts unquoted, bytes as
// their size, other values in Python's repr).
class PrintEventHandler final : public SyncEventHandler {
 public:
  explicit PrintEventHandler(std::ostream& out);
  PrintEventHandler();
  void handle_sync(const Event& event) override;

  // The line written for `event`, without its line break.
  static std::string render(const Event& event);

 private:
  std::ostream& out_;
  std::mutex mutex_;
};

// Calls a plain function with every record.
class CallbackEventHandler final : public SyncEventHandler {
 public:
  explicit CallbackEventHandler(std::function<void(const Event&)> callback);
  void handle_sync(const Event& event) override;

 private:
  std::function<void(const Event&)> callback_;
};

// Keeps a copy of every record, in emission order.
class CollectingEventHandler final : public SyncEventHandler {
 public:
  void handle_sync(const Event& event) override;
  std::vector<std::shared_ptr<const Event>> events() const;
  // The types of the collected records, in order.
  std::vector<std::string> types() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const Event>> events_;
};

// What an emission leaves to await once the handlers that complete at once
// have run: nothing (it tests false), or the handlers from the first one that
// may suspend on, in order. The caller tests it rather than awaiting it
// whole: an Asio coroutine awaits only Asio's own awaitables, and those
// always suspend.
class [[nodiscard]] Emission {
 public:
  Emission() = default;
  explicit Emission(boost::asio::awaitable<void> rest) noexcept : rest_(std::move(rest)) {}

  explicit operator bool() const noexcept { return rest_.valid(); }
  // The handlers left, to be awaited at once (`co_await pending.rest()`),
  // before the next emission; this emission holds nothing afterwards.
  boost::asio::awaitable<void>&& rest() noexcept { return std::move(rest_); }

 private:
  boost::asio::awaitable<void> rest_;
};

class EventEmitter {
 public:
  EventEmitter() = default;
  explicit EventEmitter(std::vector<std::shared_ptr<EventHandler>> handlers);

  // An emitter whose one handler prints every record to stdout.
  static EventEmitter with_print_handler();
  static EventEmitter with_print_handler(std::ostream& out);

  EventEmitter& add_handler(std::shared_ptr<EventHandler> handler);
  // A plain callable becomes a handler that completes at once. One that
  // returns an awaitable is no such handler: derive from `EventHandler`.
  template <class Callback>
  requires std::invocable<Callback&, const Event&> &&
      std::is_void_v<std::invoke_result_t<Callback&, const Event&>>
          EventEmitter& add_handler(Callback callback) {
    return add_handler(std::make_shared<CallbackEventHandler>(std::move(callback)));
  }

  // The handlers are held by the call, so the emitter may go before it is
  // awaited; `event` must live until then.
  boost::asio::awaitable<void> emit(const Event& event) const;
  // As `emit`, for a caller that keeps this emitter and `event` until what
  // is left is awaited, and awaits it before its next emission: the handlers
  // that complete at once run before this returns, and their errors are
  // thrown from it. A handler added meanwhile gets the next event.
  Emission emit_now(const Event& event) const {
    // One handler is the common case, and a stream emits per delta: it is
    // decided here, where the caller's code can see it.
    if (handlers_.size() == 1) [[likely]] {
      const Slot& only = handlers_.front();
      if (only.sync == nullptr) {
        return Emission(only.handler->handle(event));
      }
      only.sync->handle_sync(event);
      return Emission();
    }
    return emit_now_in_turn(event);
  }

 private:
  struct Slot {
    std::shared_ptr<EventHandler> handler;
    // The same handler when it completes at once, else null.
    SyncEventHandler* sync = nullptr;
  };

  Emission emit_now_in_turn(const Event& event) const;
  // The handlers `first` to `end` of this emitter's, the first of them one
  // that may suspend.
  boost::asio::awaitable<void> rest_of(std::size_t first, std::size_t end,
                                       const Event& event) const;
  static boost::asio::awaitable<void> run_in_order(std::vector<Slot> handlers, const Event& event);

  std::vector<Slot> handlers_;
};

}  // namespace morv_core
