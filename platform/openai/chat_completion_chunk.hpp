// Chunks of a streamed Chat Completions response, read as they arrive.
//
//   auto chunks = co_await client.chat().completions().create_stream(arguments);
//   while (auto chunk = co_await chunks.next()) {
//     for (const auto& choice : chunk->choices) {
//       if (choice.content) print(*choice.content);
//     }
//     if (!chunk->usage.is_null()) record(chunk->usage);
//   }
//
// A chunk is read with simdjson's on-demand API, taking only the members an
// invoker uses: per choice its delta (content, the two reasoning members,
// tool-call fragments, annotations) and finish reason; and at the top level
// "error", "usage" and "provider". The rarely present object members (usage,
// error, annotations) are handed out as JSON parsed with the depth limit;
// `json()` parses the whole chunk on first use. Members that a server leaves
// out (or sends as null) stay empty: self-hosted servers send far less than
// OpenAI does. Keys are matched as sent: a key that could be one of these
// names only through an escape is unescaped, others are passed over unread,
// as the values of members not read are.
//
// The stream's in-place calls read each chunk into the storage of the one
// before, and its text is not copied: the chunk, `data()` included, holds
// until the next call on the stream. A copy of it owns its text.
//
// Throws: `morv_core::JSONDecodeError` for a chunk that is not a JSON object
// or holds malformed JSON, `morv_core::RecursionError` past the depth limit,
// "openai.APIError" for a member of the wrong type (a delta's content that is
// a number, a tool-call index that is text), and from `next()` the connection
// or timeout error of a cut or stalled stream. The stream ends at "[DONE]",
// or at the end of the body once a choice carried a finish reason; a body that
// ends before either raises the connection error rather than pass for a
// whole answer.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "platform/http/byte_stream.hpp"
#include "platform/lent_text.hpp"
#include "platform/provider/pull_stream.hpp"

namespace platform::openai {

// One piece of a tool call; the first piece of a call usually carries its id
// and name, later ones only more of the arguments text.
struct ToolCallFragment {
  std::optional<std::int64_t> index;
  std::optional<std::string> id;
  std::optional<std::string> type;
  std::optional<std::string> name;
  std::optional<std::string> arguments;
};

struct ChunkChoice {
  std::int64_t index = 0;
  // False when the choice carried no "delta" (or a null one).
  bool has_delta = false;
  std::optional<std::string> role;
  std::optional<std::string> content;
  std::optional<std::string> reasoning_content;
  std::optional<std::string> reasoning;
  std::optional<std::string> refusal;
  std::vector<ToolCallFragment> tool_calls;
  // The delta's "annotations", null when absent.
  morv_core::Json annotations;
  std::optional<std::string> finish_reason;
};

class ChatCompletionChunk {
 public:
  std::vector<ChunkChoice> choices;
  // The top-level members, null when absent.
  morv_core::Json error;
  morv_core::Json usage;
  morv_core::Json provider;

  // The chunk's JSON text. A chunk a stream reads in place views the
  // stream's buffer, as the chunk itself holds: until the next call on the
  // stream. A copy owns its text, whether or not the chunk copied does; a
  // moved chunk keeps the view, for as long.
  std::string_view data() const noexcept { return data_.view(); }
  // The whole chunk; parsed once, on first use.
  const morv_core::Json& json() const;
  // Owns the text it views, copied (`LentText::own`).
  void own() { data_.own(); }

 private:
  friend class ChunkReader;
  platform::LentText data_;
  mutable std::shared_ptr<const morv_core::Json> parsed_;
};

// Reads chunks one after another, reusing its parser and buffer.
class ChunkReader {
 public:
  ChunkReader();
  ~ChunkReader();
  ChunkReader(ChunkReader&&) noexcept;
  ChunkReader& operator=(ChunkReader&&) noexcept;

  // A chunk that owns its text.
  ChatCompletionChunk read(std::string data);
  // From text followed by the parser's padding (`kJsonPadding` readable
  // bytes, as an SSE event's view has), read where it lies into `chunk`, a
  // chunk as default-built or one read before, whose storage is reused. The
  // chunk's `data()` is `data`, which must stay as it is while the chunk is
  // used. Should it raise, the chunk is to be read into again, not used.
  void read_in_place(std::string_view data, ChatCompletionChunk& chunk);

 private:
  // `text` is followed by the parser's padding.
  void read_chunk(std::string_view text, ChatCompletionChunk& chunk);
  // As `read_chunk`, raising for the first member of the wrong kind met.
  void read_members(std::string_view text, ChatCompletionChunk& chunk);

  struct State;
  std::unique_ptr<State> state_;
};

// `next()`, `try_next()`, `next_in_place()`, `try_next_in_place()` and
// `close()` as `provider::PullStream` gives them; the in-place calls read
// each chunk into the storage of the one before.
class ChatCompletionStream : public provider::PullStream<ChatCompletionChunk> {
 public:
  explicit ChatCompletionStream(http::ByteStream body);

  using PullStream::next_in_place;
  using PullStream::try_next_in_place;

 private:
  struct State;
};

}  // namespace platform::openai
