/*
 * Delivers an event to handlers one after another, in the order they were added. A slot holds the
 * handler and a second pointer, set only when it is synchronous, that allows a direct call without
 * a coroutine. emit runs the whole list as a coroutine, while emit_now_in_turn calls the leading
 * synchronous handlers at once and leaves the rest to be awaited. The event travels by reference,
 * so it must outlive whatever is awaited.
 */
#include "morv_core/event_emitter.hpp"

#include <iostream>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"

namespace morv_core {

// Asio coroutines start suspended, so handle_sync runs when the result is awaited, not when handle
// is called.
boost::asio::awaitable<void> SyncEventHandler::handle(const Event& event) {
  handle_sync(event);
  co_return;
}

PrintEventHandler::PrintEventHandler(std::ostream& out) : out_(out) {}

PrintEventHandler::PrintEventHandler() : PrintEventHandler(std::cout) {}

std::string PrintEventHandler::render(const Event& event) {
  std::string value;
  if (event.value.is_binary()) {
    // Binary values are shown by size alone, so three bytes print as "<3 bytes>".
    value = "<" + std::to_string(event.value.get_binary().size()) + " bytes>";
  } else {
    value = py_str(event.value);
  }
  return "[" + event.type + "] " + value;
}

void PrintEventHandler::handle_sync(const Event& event) {
  const std::string line = render(event);
  // The lock covers both the write and the flush, so lines from several threads using this handler
  // do not mix.
  std::lock_guard lock(mutex_);
  out_ << line << '\n';
  out_.flush();
}

CallbackEventHandler::CallbackEventHandler(std::function<void(const Event&)> callback)
    : callback_(std::move(callback)) {
  // Refused here because calling an empty std::function would throw only once an event arrives.
  if (!callback_) {
    throw ValueError("CallbackEventHandler needs a callback");
  }
}

void CallbackEventHandler::handle_sync(const Event& event) {
  callback_(event);
}

void CollectingEventHandler::handle_sync(const Event& event) {
  // clone keeps the concrete record and lets it outlive the caller's event. It runs before the
  // lock, which then covers only the append.
  std::shared_ptr<const Event> copy = event.clone();
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(copy));
}

// Returns a copy of the list that shares the events, so a later clear() leaves the result intact.
std::vector<std::shared_ptr<const Event>> CollectingEventHandler::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> CollectingEventHandler::types() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(events_.size());
  for (const auto& event : events_) {
    out.push_back(event->type);
  }
  return out;
}

void CollectingEventHandler::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

EventEmitter::EventEmitter(std::vector<std::shared_ptr<EventHandler>> handlers) {
  for (auto& handler : handlers) {
    add_handler(std::move(handler));
  }
}

EventEmitter EventEmitter::with_print_handler() {
  return EventEmitter({std::make_shared<PrintEventHandler>()});
}

EventEmitter EventEmitter::with_print_handler(std::ostream& out) {
  return EventEmitter({std::make_shared<PrintEventHandler>(out)});
}

EventEmitter& EventEmitter::add_handler(std::shared_ptr<EventHandler> handler) {
  if (!handler) {
    throw ValueError("EventEmitter handlers cannot be null");
  }
  // Asked once here, so that an emission tells the two kinds apart with a
  // pointer test.
  auto* sync = dynamic_cast<SyncEventHandler*>(handler.get());
  // The raw pointer was taken before the move and stays valid, since the slot's shared_ptr owns
  // the same object.
  handlers_.push_back(Slot{std::move(handler), sync});
  return *this;
}

boost::asio::awaitable<void> EventEmitter::emit(const Event& event) const {
  // The list is copied into the coroutine's parameter, which keeps the handlers alive and leaves
  // later additions out of this emission.
  return run_in_order(handlers_, event);
}

Emission EventEmitter::emit_now_in_turn(const Event& event) const {
  // Counted first, and read by index: a handler that adds another may move
  // the list, and the one added is not called for this event.
  const std::size_t end = handlers_.size();
  for (std::size_t at = 0; at < end; ++at) {
    SyncEventHandler* sync = handlers_[at].sync;
    if (sync == nullptr) {
      // With handlers sync, async, sync, the first has run and at is 1. The third then waits for
      // the second, which preserves the order.
      return Emission(rest_of(at, end, event));
    }
    sync->handle_sync(event);
  }
  return Emission();
}

boost::asio::awaitable<void> EventEmitter::rest_of(std::size_t first, std::size_t end,
                                                   const Event& event) const {
  if (first + 1 == end) {
    // The caller keeps this emitter, so the handler needs no holding and its
    // own coroutine is all there is to await.
    return handlers_[first].handler->handle(event);
  }
  // Takes the slots from first up to but not including end. The copy stays stable if the list
  // changes while a handler is suspended.
  return run_in_order(std::vector<Slot>(handlers_.begin() + static_cast<std::ptrdiff_t>(first),
                                        handlers_.begin() + static_cast<std::ptrdiff_t>(end)),
                      event);
}

// An exception from a handler ends the loop and reaches the awaiting caller, so the handlers after
// it are not called.
boost::asio::awaitable<void> EventEmitter::run_in_order(std::vector<Slot> handlers,
                                                        const Event& event) {
  for (const Slot& slot : handlers) {
    if (slot.sync != nullptr) {
      slot.sync->handle_sync(event);
    } else {
      co_await slot.handler->handle(event);
    }
  }
}

}  // namespace morv_core
