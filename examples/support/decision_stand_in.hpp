// A small ZuduDore-compatible decision server on 127.0.0.1 for the examples,
// so that a decision model id runs on a machine without a key or a network.
//
//   example::DecisionStandIn stand_in;       // serves until destroyed
//   auto invoker = build_dm_invoker("zududore/jev-latest", Json("any"),
//                                   Kwargs{{"model_kwargs", {{"base_url", stand_in.root()}}}});
//
// POST /v1/systemone answers every question by its kind with made-up
// numbers: a yes/no question with 0.8, a choice question with its first
// label, a score question with the middle of its levels. It is a
// demonstration, not a model; every other request gets a 404.
#pragma once

#include <string>

#include "examples/support/loopback_server.hpp"

namespace example {

class DecisionStandIn {
 public:
  DecisionStandIn();

  // "http://127.0.0.1:<port>"
  std::string root() const;

 private:
  LoopbackServer server_;
};

}  // namespace example
