#include "morv_core/event_emitter.hpp"

#include <iostream>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"

namespace morv_core {

PrintEventHandler::PrintEventHandler(std::ostream& out) : out_(out) {}

PrintEventHandler::PrintEventHandler() : PrintEventHandler(std::cout) {}

std::string PrintEventHandler::render(const Event& event) {
  std::string value;
  if (event.value.is_binary()) {
    value = "<" + std::to_string(event.value.get_binary().size()) + " bytes>";
  } else {
    value = py_str(event.value);
  }
  return "[" + event.type + "] " + value;
}

boost::asio::awaitable<void> PrintEventHandler::handle(const Event& event) {
  const std::string line = render(event);
  {
    std::lock_guard lock(mutex_);
    out_ << line << '\n';
    out_.flush();
  }
  co_return;
}

CallbackEventHandler::CallbackEventHandler(std::function<void(const Event&)> callback)
    : callback_(std::move(callback)) {
  if (!callback_) {
    throw ValueError("CallbackEventHandler needs a callback");
  }
}

boost::asio::awaitable<void> CallbackEventHandler::handle(const Event& event) {
  callback_(event);
  co_return;
}

boost::asio::awaitable<void> CollectingEventHandler::handle(const Event& event) {
  std::shared_ptr<const Event> copy = event.clone();
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(copy));
  co_return;
}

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
  handlers_.push_back(std::move(handler));
  return *this;
}

boost::asio::awaitable<void> EventEmitter::emit(const Event& event) const {
  if (handlers_.size() == 1) {
    // The one handler is held for the call; one added meanwhile comes after
    // it and is not called for this event, as below.
    const std::shared_ptr<EventHandler> handler = handlers_.front();
    co_await handler->handle(event);
    co_return;
  }
  // Copy the handler list so that a handler added meanwhile does not disturb
  // the iteration across suspension points.
  const auto handlers = handlers_;
  for (const auto& handler : handlers) {
    co_await handler->handle(event);
  }
}

}  // namespace morv_core
