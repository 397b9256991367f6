// Server-Sent Events.
//
// `SseParser` turns the bytes of a text/event-stream body into events, fed
// chunk by chunk with chunks split anywhere (inside a line, between CR and
// LF). It follows the event-stream format: lines end with LF, CRLF or CR; a
// blank line ends an event; "field: value" lines set `event`, `data` (several
// data lines join with "\n"), `id` and `retry`; lines starting with ":" are
// comments; one leading space of a value is dropped; a UTF-8 BOM at the very
// start is skipped. An event is delivered when any field was set since the
// last one, so an event that has only an `event` line still arrives. `id` is
// the last event id seen on the stream, as the format defines it. An event
// left open when the stream ends (no trailing blank line) is delivered by
// `finish`. A line longer than `ReadLimits::max_sse_line_bytes`, or an event
// whose data grows past `max_sse_event_bytes`, raises
// "httpx.RemoteProtocolError" rather than growing without bound.
//
// `SseStream` pulls events from a `ByteStream`: `co_await next()` gives the
// next event or no value at the end; a cut body raises the stream's error.
// It takes its limits from the body, and closes the body when it raises.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/byte_stream.hpp"
#include "platform/http/read_limits.hpp"
#include "platform/raw_provider_error.hpp"

namespace platform::http {

struct SseEvent {
  std::string event;  // "" when the event had no "event" field
  std::string data;
  std::optional<std::string> id;
  std::optional<std::int64_t> retry;

  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

class SseParser {
 public:
  explicit SseParser(const ReadLimits& limits = {})
      : max_line_(limits.max_sse_line_bytes), max_event_(limits.max_sse_event_bytes) {}

  // Appends the events completed by `chunk` to `out`.
  void feed(std::string_view chunk, std::vector<SseEvent>& out);
  // Ends the stream: completes a last unterminated line and event.
  void finish(std::vector<SseEvent>& out);

 private:
  void scan(std::string_view chunk, std::vector<SseEvent>& out);
  void line(std::string_view text, std::vector<SseEvent>& out);
  void dispatch(std::vector<SseEvent>& out);
  void check_line(std::size_t size) const;

  std::size_t max_line_;
  std::size_t max_event_;
  std::string partial_;
  bool skip_lf_ = false;
  bool at_start_ = true;
  bool pending_ = false;
  std::string event_;
  std::string data_;
  bool has_data_ = false;
  std::optional<std::string> last_id_;
  std::optional<std::int64_t> retry_;
};

class SseStream {
 public:
  explicit SseStream(ByteStream body) : body_(std::move(body)), parser_(body_.limits()) {}

  boost::asio::awaitable<std::optional<SseEvent>> next();
  // The next event when it is buffered already, without suspending: events
  // mostly arrive several to a read. No value means `next()` must read, or
  // report the end.
  std::optional<SseEvent> try_next();
  // As `try_next`, but the event stays in the stream's buffer, valid (and
  // free to be moved from) until the next call on the stream; none when
  // nothing is buffered.
  SseEvent* try_next_in_place() noexcept {
    return cursor_ < ready_.size() ? &ready_[cursor_++] : nullptr;
  }
  void close() noexcept { body_.close(); }

 private:
  ByteStream body_;
  SseParser parser_;
  std::vector<SseEvent> ready_;
  std::size_t cursor_ = 0;
  bool ended_ = false;
};

// A provider's stream of values made from SSE events shares its reading
// loop through these two. `State` holds `SseStream sse`, `bool done` and:
//   std::optional<T> take(SseEvent);        // a value, or none for an event
//                                            // that makes none
//   void end();                              // the body ended; may throw
//   [[noreturn]] void read_failed(const RawProviderError&);
//                                            // called inside the handler of
//                                            // the read's error; throws
// `take` sets `done` when an event says nothing more follows (an end marker);
// the loop sets it when the body ends, before it calls `end`.

// The first buffered event that `state->take` turns into a value, without
// reading or suspending; none once `state` is null or done, or when nothing
// buffered is left.
template <class State>
auto take_buffered(State* state) -> decltype(state->take(std::declval<SseEvent>())) {
  while (state && !state->done) {
    // Handed over from the buffer, with no copy of the event on the way.
    SseEvent* event = state->sse.try_next_in_place();
    if (event == nullptr) {
      break;
    }
    if (auto taken = state->take(std::move(*event))) {
      return taken;
    }
  }
  return std::nullopt;
}

// The next value, reading as needed; none once the body ended.
template <class State>
auto next_taken(State* state)
    -> boost::asio::awaitable<decltype(state->take(std::declval<SseEvent>()))> {
  if (auto taken = take_buffered(state)) {
    co_return taken;
  }
  while (state && !state->done) {
    std::optional<SseEvent> event;
    try {
      event = co_await state->sse.next();
    } catch (const RawProviderError& error) {
      state->read_failed(error);
    }
    if (!event) {
      state->done = true;
      state->end();
      break;
    }
    if (auto taken = state->take(std::move(*event))) {
      co_return taken;
    }
  }
  co_return std::nullopt;
}

}  // namespace platform::http
