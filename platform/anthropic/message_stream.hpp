// The events of a streamed Anthropic message, accumulated as they arrive.
//
//   MessageStream events = co_await client.beta().messages().stream(params);
//   while (auto event = co_await events.next()) {
//     if (event->type == "content_block_delta") print(event->delta());
//     if (event->type == "content_block_stop") use(event->content_block);  // complete
//     if (event->type == "message_stop") use(event->message);  // usage, stop_reason
//   }
//
// The stream keeps a snapshot of the message as the client library does:
// "message_start" gives the message, "content_block_start" appends a block,
// each delta grows its block (text, thinking, signature, citations; input
// JSON is gathered and parsed when the block stops), "message_delta" sets the
// stop reason and overlays its usage counts on those of "message_start". So a
// "content_block_stop" event carries the completed block and "message_stop"
// the complete message, as a non-streamed response would hold them.
//
// Deltas, the bulk of a stream, are read with simdjson's on-demand parser and
// only their few members are taken; other events are parsed whole with the
// depth limit. Every member an event needs is checked for presence and type.
//
// Throws: "anthropic.APIStatusError" for an "error" event (its data as the
// body); "anthropic.APIConnectionError" for an event that lacks what its type
// needs or refers to a block that was never started, and for a cut stream;
// "anthropic.APITimeoutError" for a stalled one; `morv_core::JSONDecodeError`
// for data that is not JSON and for tool input JSON that does not parse.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "platform/lent_text.hpp"
#include "platform/provider/pull_stream.hpp"

namespace platform::http {
class ByteStream;
}

namespace platform::anthropic {

struct MessageStreamEvent {
  // The event's type as `type` names it; `kOther` for any other type ("ping"
  // among them).
  enum class Kind : std::uint8_t {
    kOther,
    kMessageStart,
    kContentBlockStart,
    kContentBlockDelta,
    kContentBlockStop,
    kMessageDelta,
    kMessageStop,
    kError,
  };
  // A delta's type as `delta_type` names it: `kNone` for an event that is not
  // a delta, `kOther` for a delta of any other type.
  enum class DeltaKind : std::uint8_t {
    kNone,
    kText,
    kThinking,
    kInputJson,
    kSignature,
    kCitations,
    kOther,
  };

  // The event's "type": "message_start", "content_block_start", "ping", ...
  std::string type;
  Kind kind = Kind::kOther;
  // The block an event of a content block refers to.
  std::optional<std::size_t> index;
  // "content_block_start": the block as it started; "content_block_stop":
  // the completed block. Null otherwise.
  morv_core::Json content_block;
  // "content_block_delta": the delta's "type" ("" for other events).
  std::string delta_type;
  DeltaKind delta_kind = DeltaKind::kNone;
  // "content_block_delta": the delta's text ("text", "thinking",
  // "partial_json" or "signature" by type; empty for others), read through
  // `delta()`. An event from `next()` or `try_next()` owns it; an event read
  // in place lends it from the stream's buffers, valid until the next call
  // on the stream. A copy owns the text, a moved event keeps what the one it
  // came from lent, for as long.
  platform::LentText delta_text;
  // "message_start", "message_delta" and "message_stop": the message so far.
  morv_core::Json message;

  std::string_view delta() const noexcept { return delta_text.view(); }
};

// `next()`, `try_next()`, `next_in_place()`, `try_next_in_place()` and
// `close()` as `provider::PullStream` gives them; the in-place calls read
// each event into the storage of the one before, a delta's text as a view
// (see `MessageStreamEvent::delta_text`).
class MessageStream : public provider::PullStream<MessageStreamEvent> {
 public:
  explicit MessageStream(http::ByteStream body);

  using PullStream::next_in_place;
  using PullStream::try_next_in_place;

  // The message accumulated so far (null before "message_start").
  const morv_core::Json& snapshot() const;
  // For a reader that takes completed blocks and the message from
  // `snapshot()`: "content_block_stop", "message_delta" and "message_stop"
  // events then leave `content_block` and `message` null, so the end of a
  // long answer does not copy its whole text into each of them.
  void skip_snapshot_copies() noexcept;

 private:
  struct State;
};

}  // namespace platform::anthropic
