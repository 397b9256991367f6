// A small stand-in for the OpenAI Realtime API on 127.0.0.1, so that the
// realtime example runs on a machine without a key or a network.
//
//   example::RealtimeStandIn stand_in;        // serves until destroyed
//   platform::openai::RealtimeOptions where;
//   where.base_url = stand_in.base_url();     // "http://127.0.0.1:<port>/v1"
//
// It speaks the API's websocket events: "session.created" on connecting,
// "session.updated" for every session update, and for every response request
// a spoken answer that repeats the user's last message (transcript deltas,
// half a second of a 440 Hz tone at 24 kHz as audio deltas, "response.done").
// Appended audio is accepted and ignored. It is a demonstration, not a model.
#pragma once

#include <string>

#include "examples/support/loopback_server.hpp"

namespace example {

class RealtimeStandIn {
 public:
  RealtimeStandIn();

  // "http://127.0.0.1:<port>/v1"
  std::string base_url() const { return server_.base_url(); }

 private:
  LoopbackServer server_;
};

}  // namespace example
