// The chunks of a streamed generate-content call (`alt=sse`).
//
//   GenerateContentStream chunks =
//       co_await client.models().generate_content_stream(model, contents, config);
//   while (auto chunk = co_await chunks.next()) {
//     for (const Json& part : (*chunk)["candidates"][0]["content"]["parts"]) ...
//   }
//
// Each SSE event carries one GenerateContentResponse. A chunk is read with
// simdjson's on-demand parser and keeps only what a caller of the stream
// reads, in the REST API's own names: per candidate its "content" "parts"
// (a part of text alone is taken without building a tree; other parts are
// read whole, depth-checked), "finishReason", "finishMessage" and
// "groundingMetadata"; the response's "promptFeedback" and the five counts of
// "usageMetadata". Everything else (model version, response id, token
// details) is skipped unparsed. The stream has no closing event: the service
// ends the body after the chunk that carries the finish reason.
//
// Throws: "google.genai.errors.APIError" for a chunk that is not a JSON
// object or whose members have the wrong kind (a "candidates" that is not a
// list, a "text" that is not text, ...); the status error of errors.hpp for
// an "error" the service sends inside the stream; the transport's "httpx.*"
// errors for a cut or stalled body, and past the read limits.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>

#include "morv_core/json.hpp"
#include "platform/provider/pull_stream.hpp"

namespace platform::http {
class ByteStream;
}

namespace platform::google_genai {

// `next()`, `try_next()` and `close()` as `provider::PullStream` gives them.
class GenerateContentStream : public provider::PullStream<morv_core::Json> {
 public:
  explicit GenerateContentStream(http::ByteStream body);

 private:
  struct State;
};

// One chunk's data read as the stream reads it; for tests and benchmarks.
morv_core::Json read_stream_chunk(const std::string& data);

}  // namespace platform::google_genai
