// A small OpenAI-compatible embeddings server on 127.0.0.1 for the examples,
// so that an embedding model id runs on a machine without a key or a network.
//
//   example::EmbeddingStandIn stand_in;      // serves until destroyed
//   auto invoker = build_em_invoker("openai/" + stand_in.base_url() + ":stand-in", Json("any"));
//
// POST /v1/embeddings answers every input with an 8-dimensional vector made
// from the text's bytes (the same text, the same vector), as floats or as
// base64 float32 when the request asks for it. It is a demonstration, not a
// model; every other request gets a 404.
#pragma once

#include <string>

#include "examples/support/loopback_server.hpp"

namespace example {

class EmbeddingStandIn {
 public:
  EmbeddingStandIn();

  // "http://127.0.0.1:<port>/v1"
  std::string base_url() const { return server_.base_url(); }

 private:
  LoopbackServer server_;
};

}  // namespace example
