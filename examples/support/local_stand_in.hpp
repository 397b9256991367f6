// A small OpenAI-compatible server on 127.0.0.1 for the examples, so that
// they run on a machine without a key or a network.
//
//   example::LocalStandIn stand_in;          // serves until destroyed
//   auto invoker = build_lm_invoker("openai/" + stand_in.base_url() + ":stand-in",
//                                   Json("any"));
//
// It speaks the Responses API (POST /v1/responses) and Chat Completions
// (POST /v1/chat/completions), plain or streamed, with canned replies: the first turn asks for the
// `get_time` tool, the turn after the tool's answer says hello and repeats what the tool said; a
// Responses request without tools is answered with an echo of its instructions and user text. It
// is a demonstration, not a model; every other request gets a 404.
#pragma once

#include <string>

#include "examples/support/loopback_server.hpp"

namespace example {

class LocalStandIn {
 public:
  LocalStandIn();

  // "http://127.0.0.1:<port>/v1"
  std::string base_url() const { return server_.base_url(); }

 private:
  LoopbackServer server_;
};

}  // namespace example
