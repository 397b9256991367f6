/*
 * Each value has its own lock, so a task waiting to change one value never holds up a reader of
 * another. The accessors hold that lock until the coroutine finishes, and its destructor then lets
 * the next waiter in. Termination bypasses the locks and goes through an event.
 */
#include "morv_inference/realtime_session/schema/realtime_state.hpp"

#include <utility>

namespace morv_inference::realtime_session::schema {

using boost::asio::awaitable;
using morv_core::AsyncLock;
using morv_core::Json;

RealtimeState::RealtimeState(bool interruption, RealtimeEventType console_mode,
                             Json session_handler)
    : interruption(interruption),
      console_mode(console_mode),
      session_handler(std::move(session_handler)) {}

awaitable<void> RealtimeState::set_interruption(bool value) {
  AsyncLock lock = co_await interruption_lock_.scoped_lock();
  interruption = value;
}

awaitable<bool> RealtimeState::get_interruption() {
  AsyncLock lock = co_await interruption_lock_.scoped_lock();
  co_return interruption;
}

awaitable<void> RealtimeState::set_console_mode(RealtimeEventType value) {
  AsyncLock lock = co_await console_mode_lock_.scoped_lock();
  console_mode = value;
}

awaitable<RealtimeEventType> RealtimeState::get_console_mode() {
  AsyncLock lock = co_await console_mode_lock_.scoped_lock();
  co_return console_mode;
}

awaitable<void> RealtimeState::set_session_handler(Json value) {
  AsyncLock lock = co_await session_handler_lock_.scoped_lock();
  session_handler = std::move(value);
}

awaitable<Json> RealtimeState::get_session_handler() {
  AsyncLock lock = co_await session_handler_lock_.scoped_lock();
  // The result is copied from the member before the lock is destroyed, so the caller gets its own
  // JSON and a later set_session_handler cannot alter it.
  co_return session_handler;
}

void RealtimeState::set_terminated() {
  terminated_event_.set();
}

bool RealtimeState::get_terminated() const {
  return terminated_event_.is_set();
}

awaitable<void> RealtimeState::wait_terminated() {
  co_await terminated_event_.wait();
}

// This is no coroutine, so it cannot await the locks; as it never suspends, no other task on the
// same event loop can change a field halfway through.
Json RealtimeState::to_json() const {
  return Json{{"interruption", interruption},
              {"console_mode", morv_core::to_string(console_mode)},
              {"session_handler", session_handler}};
}

}  // namespace morv_inference::realtime_session::schema
