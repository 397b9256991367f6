// The base of every realtime input streamer.
//
// An input streamer is a source: a session hands it the conversation's
// `RealtimeState` and input queue in `initialize`, runs its `stream_input` as
// a task of its own, and finally calls `close`, which lets go of both. A
// closed streamer may be initialised again (a retried conversation, a
// reconnection). Subclasses give `stream_input` and their `class_name`, set
// `_additional_message` for the start line ("Starting '<class>'. <message>"),
// call `_validate_initialization` first in `stream_input`, and call
// `_check_termination` once per pass of a producing loop.
//
// `_validate_initialization` throws AttributeError "'<class>' is not
// initialized." while the queue or the state is unset. `_check_termination`
// raises Asio's cancellation once the state's termination flag is set; on a
// streamer without a state it throws AttributeError. `initialize`, `close` and
// `_check_termination` each yield to the event loop once first.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "morv_core/logger_manager.hpp"
#include "morv_inference/realtime_session/schema/realtime_event.hpp"
#include "morv_inference/realtime_session/schema/realtime_state.hpp"

namespace morv_inference::realtime_session::input_streamer {

class BaseInputStreamer {
 public:
  virtual ~BaseInputStreamer() = default;
  BaseInputStreamer(const BaseInputStreamer&) = delete;
  BaseInputStreamer& operator=(const BaseInputStreamer&) = delete;

  virtual boost::asio::awaitable<void> initialize(
      std::shared_ptr<schema::RealtimeState> state,
      std::shared_ptr<schema::RealtimeEventQueue> input_queue);
  virtual boost::asio::awaitable<void> stream_input() = 0;
  virtual boost::asio::awaitable<void> close();
  // The concrete class's name, as the start line and errors show it.
  virtual std::string class_name() const = 0;

  std::shared_ptr<schema::RealtimeState> state;
  std::shared_ptr<schema::RealtimeEventQueue> input_queue;

 protected:
  BaseInputStreamer() = default;

  void _validate_initialization() const;
  boost::asio::awaitable<void> _check_termination();
  // The one logger of every input streamer.
  static const morv_core::Logger& _logger();

  std::string _additional_message;
};

}  // namespace morv_inference::realtime_session::input_streamer
