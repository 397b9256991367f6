// [BETA] The state that every task of one realtime conversation shares.
//
// A session's `start` makes one state per call and hands it to every attempt,
// every reconnection, its own loops and each streamer. Three values sit
// behind their own asynchronous lock: `interruption` (while set, the output
// loop drops everything but activities), `console_mode` (whose text the event
// output streamers showed last) and `session_handler` (the provider's
// resumption handle). A fourth, termination, is a flag that any task can set
// once, test, or await; it is never cleared.
//
//   auto state = std::make_shared<RealtimeState>();
//   co_await state->set_interruption(true);
//   bool interrupted = co_await state->get_interruption();
//   state->set_terminated();              // wakes every wait_terminated()
//
// No operation raises of its own; a caller cancelled while it waits for a
// lock or for termination gets the cancellation and changes nothing. The
// state is touched from the session's event loop only; code on other threads
// hands its results to the loop first.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "morv_core/async_sync.hpp"
#include "morv_core/json.hpp"
#include "morv_inference/realtime_session/schema/realtime_event.hpp"

namespace morv_inference::realtime_session::schema {

class RealtimeState {
 public:
  explicit RealtimeState(bool interruption = false,
                         RealtimeEventType console_mode = RealtimeEventType::kActivity,
                         morv_core::Json session_handler = nullptr);
  RealtimeState(const RealtimeState&) = delete;
  RealtimeState& operator=(const RealtimeState&) = delete;

  // The fields, read and written under their locks by the operations below.
  bool interruption;
  RealtimeEventType console_mode;
  morv_core::Json session_handler;

  boost::asio::awaitable<void> set_interruption(bool value);
  boost::asio::awaitable<bool> get_interruption();
  boost::asio::awaitable<void> set_console_mode(RealtimeEventType value);
  boost::asio::awaitable<RealtimeEventType> get_console_mode();
  boost::asio::awaitable<void> set_session_handler(morv_core::Json value);
  boost::asio::awaitable<morv_core::Json> get_session_handler();

  void set_terminated();
  bool get_terminated() const;
  // Returns once termination is set; at once when it is set already.
  boost::asio::awaitable<void> wait_terminated();

  // {"interruption", "console_mode", "session_handler"}: the fields only.
  morv_core::Json to_json() const;

 private:
  morv_core::AsyncMutex interruption_lock_;
  morv_core::AsyncMutex console_mode_lock_;
  morv_core::AsyncMutex session_handler_lock_;
  morv_core::AsyncEvent terminated_event_;
};

}  // namespace morv_inference::realtime_session::schema
