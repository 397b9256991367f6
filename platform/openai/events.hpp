// Server events of an OpenAI streaming response, read as they arrive.
//
//   auto events = co_await client.responses().create_stream(params);
//   while (auto event = co_await events.next()) {
//     if (event->type() == "response.output_text.delta") print(*event->delta_view());
//     if (event->type() == "response.completed") use(event->json()["response"]);
//   }
//
// Only an event's "type" and its "delta" text are kept eagerly, since a
// stream is mostly small deltas; `json()` builds the whole event on first use.
// A per-token event read in place (`next_in_place()`) views the stream's
// buffers rather than holding its own text and delta: it and its views hold
// until the next call on the stream, and a copy of it owns its text.
// `json()` is filled on first use: one event is read by one thread at a time.
// The reader still checks every value of an event, so it accepts exactly the
// text `morv_core::parse_json` accepts and `json()` never fails afterwards.
// Events without data are skipped and a "[DONE]" event ends the stream.
// An event that carries a top-level "error" object raises "openai.APIError";
// an event that is not a JSON object, or not JSON, raises
// `morv_core::JSONDecodeError` (`RecursionError` when it nests too deep); a
// cut or timed-out stream raises the connection or timeout error (errors.hpp).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "morv_core/json.hpp"
#include "platform/http/byte_stream.hpp"
#include "platform/lent_text.hpp"
#include "platform/provider/pull_stream.hpp"

namespace platform::openai {

class ServerEvent {
 public:
  // `data` is the event's JSON text; `type` and `delta` as read from it.
  ServerEvent(std::string_view type, std::optional<std::string> delta, std::string data);

  const std::string& type() const noexcept { return known_type_ ? *known_type_ : type_; }
  // The "delta" member when it is a string, and the event's JSON text, as
  // views that hold while the event does and stays unchanged. An event read
  // in place views the stream's buffers; a copy owns its text.
  std::optional<std::string_view> delta_view() const noexcept {
    return has_delta_ ? std::optional<std::string_view>(delta_.view()) : std::nullopt;
  }
  std::string_view data_view() const noexcept { return data_.view(); }
  // The whole event; parsed once, on first use.
  const morv_core::Json& json() const;

  // For a reader of many events that keeps one: becomes the event `data`
  // holds, as if built anew. `delta` (null for none) and `data` take the
  // storage this event's text and delta held, for the next event to reuse.
  // `shared` is the shared copy of a per-token `type` when the reader has
  // found it one (`lend`'s), null for the event to look the type up itself.
  void reset(std::string_view type, std::string* delta, std::string& data,
             const std::string* shared = nullptr);
  // As `reset`, for an event read where it lies: the event views `delta`
  // and `data`, which stay unchanged until its next reset or lend (a stream
  // lends an event read in place its buffers until its next call). `type`
  // outlives the event.
  void lend(const std::string& type, std::optional<std::string_view> delta, std::string_view data);

 private:
  // The per-token types are shared, so a delta carries no copy of its type.
  const std::string* known_type_ = nullptr;
  std::string type_;
  bool has_delta_ = false;
  platform::LentText delta_;
  platform::LentText data_;
  mutable std::shared_ptr<const morv_core::Json> parsed_;
};

// Reads "type" and a string "delta" of one event's JSON text; raises
// `morv_core::JSONDecodeError` when the text is not a JSON object,
// `morv_core::RecursionError` when it nests too deep, and
// "openai.APIError" when the object holds a non-null "error".
ServerEvent parse_server_event(std::string data);

// `next()`, `try_next()`, `next_in_place()`, `try_next_in_place()` and
// `close()` as `provider::PullStream` gives them; the in-place calls read
// each event into the storage of the one before, with no allocation.
class EventStream : public provider::PullStream<ServerEvent> {
 public:
  explicit EventStream(http::ByteStream body);

  using PullStream::next_in_place;
  using PullStream::try_next_in_place;

 private:
  struct State;
};

}  // namespace platform::openai
