// The sink of emitted events.
//
// An `EventEmitter` hands every event to its handlers, in the order they were
// added; `co_await emitter.emit(event)` returns when every handler is done, and
// a handler's error propagates to the emitter's caller. Emitters are cheap to
// copy: copies share their handlers.
//
//   auto collector = std::make_shared<CollectingEventHandler>();
//   EventEmitter emitter({collector});
//   co_await emitter.emit(Event(Json("hi"), "response"));
//   collector->events();   // the emitted records, concrete types kept
//
// `EventEmitter::with_print_handler()` prints every record to stdout.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <concepts>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "morv_core/event.hpp"

namespace morv_core {

class EventHandler {
 public:
  virtual ~EventHandler() = default;
  virtual boost::asio::awaitable<void> handle(const Event& event) = 0;
};

// Writes one line per record: "[<type>] <value>" (texts unquoted, bytes as
// their size, other values in Python's repr).
class PrintEventHandler final : public EventHandler {
 public:
  explicit PrintEventHandler(std::ostream& out);
  PrintEventHandler();
  boost::asio::awaitable<void> handle(const Event& event) override;

  // The line written for `event`, without its line break.
  static std::string render(const Event& event);

 private:
  std::ostream& out_;
  std::mutex mutex_;
};

// Calls a plain function with every record.
class CallbackEventHandler final : public EventHandler {
 public:
  explicit CallbackEventHandler(std::function<void(const Event&)> callback);
  boost::asio::awaitable<void> handle(const Event& event) override;

 private:
  std::function<void(const Event&)> callback_;
};

// Keeps a copy of every record, in emission order.
class CollectingEventHandler final : public EventHandler {
 public:
  boost::asio::awaitable<void> handle(const Event& event) override;
  std::vector<std::shared_ptr<const Event>> events() const;
  // The types of the collected records, in order.
  std::vector<std::string> types() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const Event>> events_;
};

class EventEmitter {
 public:
  EventEmitter() = default;
  explicit EventEmitter(std::vector<std::shared_ptr<EventHandler>> handlers);

  // An emitter whose one handler prints every record to stdout.
  static EventEmitter with_print_handler();
  static EventEmitter with_print_handler(std::ostream& out);

  EventEmitter& add_handler(std::shared_ptr<EventHandler> handler);
  const std::vector<std::shared_ptr<EventHandler>>& handlers() const noexcept { return handlers_; }

  boost::asio::awaitable<void> emit(const Event& event) const;
  // As `emit`, for a caller that keeps this emitter and its handlers as they
  // are until the result is awaited (as an owner emitting event after event
  // does): the handlers are not held for the call, so a lone handler's work
  // is awaited with no frame of the emitter's around it.
  boost::asio::awaitable<void> emit_kept(const Event& event) const {
    if (handlers_.size() == 1) {
      return handlers_.front()->handle(event);
    }
    return emit(event);
  }
  // As `emit`, for a record handed over: the call keeps it, so a caller
  // needs no frame of its own to hold it while the handlers run.
  template <std::derived_from<Event> Record>
  boost::asio::awaitable<void> emit_owned(Record event) const {
    if (handlers_.size() != 1) {
      co_await emit(event);
      co_return;
    }
    // As in `emit`: the one handler is held for the call.
    const std::shared_ptr<EventHandler> handler = handlers_.front();
    co_await handler->handle(event);
  }
  // As `emit_owned`, for the record `make()` builds: it is built in the
  // call's own frame when the call runs, and never moved on its way to the
  // handlers.
  template <class Make>
  requires std::derived_from<std::invoke_result_t<Make&>, Event> boost::asio::awaitable<void>
  emit_made(Make make)
  const {
    const auto event = make();
    if (handlers_.size() != 1) {
      co_await emit(event);
      co_return;
    }
    const std::shared_ptr<EventHandler> handler = handlers_.front();
    co_await handler->handle(event);
  }

 private:
  std::vector<std::shared_ptr<EventHandler>> handlers_;
};

}  // namespace morv_core
