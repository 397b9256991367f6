// The base of every realtime output streamer.
//
// An output streamer is a sink: a session hands it the conversation's
// `RealtimeState` in `initialize`, awaits its `handle` once per output event
// (one event and one streamer at a time, in list order) and finally calls
// `close`, which lets go of the state. A closed streamer may be initialised
// again. Subclasses give `handle` and their `class_name`, set
// `_additional_message` for the start line ("Starting '<class>'. <message>")
// and call `_validate_initialization` first in `handle`; it throws
// AttributeError "'<class>' is not initialized." while the state is unset.
// `initialize` and `close` each yield to the event loop once first.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "morv_core/logger_manager.hpp"
#include "morv_inference/realtime_session/schema/realtime_event.hpp"
#include "morv_inference/realtime_session/schema/realtime_state.hpp"

namespace morv_inference::realtime_session::output_streamer {

class BaseOutputStreamer {
 public:
  virtual ~BaseOutputStreamer() = default;
  BaseOutputStreamer(const BaseOutputStreamer&) = delete;
  BaseOutputStreamer& operator=(const BaseOutputStreamer&) = delete;

  virtual boost::asio::awaitable<void> initialize(std::shared_ptr<schema::RealtimeState> state);
  virtual boost::asio::awaitable<void> handle(const schema::RealtimeEvent& event) = 0;
  virtual boost::asio::awaitable<void> close();
  virtual std::string class_name() const = 0;

  std::shared_ptr<schema::RealtimeState> state;

 protected:
  BaseOutputStreamer() = default;

  void _validate_initialization() const;
  // The one logger of every output streamer.
  static const morv_core::Logger& _logger();

  std::string _additional_message;
};

}  // namespace morv_inference::realtime_session::output_streamer
