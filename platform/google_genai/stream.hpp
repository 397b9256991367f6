// The chunks of a streamed generate-content call (`alt=sse`).
//
//   GenerateContentStream chunks =
//       co_await client.models().generate_content_stream(model, contents, config);
//   while (auto chunk = co_await chunks.next()) {
//     for (const StreamPart& part : *chunk->candidates->front().parts) { /* ... */ }
//     chunk->to_json();   // the chunk as a JSON tree, in the REST API's names
//   }
//
// Each SSE event carries one GenerateContentResponse. A chunk is read with
// simdjson's on-demand parser straight into the records below, with no JSON
// tree for what a stream sends on every chunk: a part of text alone (with
// its "thought" flag and "thoughtSignature") is kept as text, the counts of
// "usageMetadata" as numbers. What a stream sends rarely is read whole,
// depth-checked: other parts, "groundingMetadata", "promptFeedback", and
// usage whose counts are not whole numbers. Everything else (model version,
// response id, token details, a candidate's index and role) is skipped
// unparsed. The stream has no closing event: the service ends the body after
// the chunk that carries the finish reason.
//
// Throws: "google.genai.errors.APIError" for a chunk that is not a JSON
// object or whose members have the wrong kind (a "candidates" that is not a
// list, a "text" that is not text, ...); the status error of errors.hpp for
// an "error" the service sends inside the stream; the transport's "httpx.*"
// errors for a cut or stalled body, and past the read limits.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"

namespace platform::http {
class ByteStream;
}

namespace platform::google_genai {

struct StreamPart {
  // A part of text alone: its "text", its "thought" flag and its
  // "thoughtSignature", each when sent.
  std::optional<std::string> text;
  std::optional<bool> thought;
  std::optional<std::string> thought_signature;
  // Any other part, whole; null for a part of text alone.
  morv_core::Json whole;

  morv_core::Json to_json() const;
};

struct StreamCandidate {
  // "content" was sent, and its "parts" when they were.
  bool has_content = false;
  std::optional<std::vector<StreamPart>> parts;
  std::optional<std::string> finish_reason;
  std::optional<std::string> finish_message;
  std::optional<morv_core::Json> grounding_metadata;
};

// "usageMetadata": the counts a caller reads, in `kCounts` order, or the
// value as sent (its counts kept, whatever their kind) when it is no object
// or a count is no whole number, for the caller's usage check to judge.
struct StreamUsage {
  static constexpr std::array<std::string_view, 5> kCounts = {
      "promptTokenCount", "toolUsePromptTokenCount", "candidatesTokenCount", "thoughtsTokenCount",
      "cachedContentTokenCount"};
  std::array<std::optional<std::uint64_t>, kCounts.size()> counts;
  std::optional<morv_core::Json> as_sent;

  morv_core::Json to_json() const;
};

struct GenerateContentChunk {
  std::optional<std::vector<StreamCandidate>> candidates;
  std::optional<StreamUsage> usage;
  std::optional<morv_core::Json> prompt_feedback;

  // The chunk in the REST API's names, holding what was read.
  morv_core::Json to_json() const;
  // The same without the candidates' parts: what the chunk says beyond them.
  morv_core::Json to_json_without_parts() const;
};

class GenerateContentStream {
 public:
  explicit GenerateContentStream(http::ByteStream body);
  GenerateContentStream(GenerateContentStream&&) noexcept;
  GenerateContentStream& operator=(GenerateContentStream&&) noexcept;
  ~GenerateContentStream();

  // The next chunk, or no value once the body ended.
  boost::asio::awaitable<std::optional<GenerateContentChunk>> next();
  // The next chunk when it can be had without reading, without suspending;
  // no value says only that none is buffered (`next` tells the end).
  std::optional<GenerateContentChunk> try_next();
  // As `next` and `try_next`, for a reader done with each chunk before it
  // asks for the next: the chunk stays in the stream, valid until the next
  // call on it, and the next is read into its storage.
  boost::asio::awaitable<const GenerateContentChunk*> next_in_place();
  const GenerateContentChunk* try_next_in_place();
  // For a reader that takes usage only with a finish reason: a chunk whose
  // first candidate has not finished leaves its usage unread (its `usage`
  // stays empty), which spares a token stream reading the counts so far on
  // every chunk. Usage sent ahead of the candidates is read all the same.
  void skip_unfinished_usage() noexcept;
  void close() noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One chunk's data read as the stream reads it; for tests and benchmarks.
GenerateContentChunk read_stream_chunk(const std::string& data);

}  // namespace platform::google_genai
