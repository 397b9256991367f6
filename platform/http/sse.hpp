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
// An event's data keeps `kSseDataPadding` bytes of spare capacity past its
// end, so a JSON reader that needs padding reads it where it lies.
//
// `SseStream` pulls events from a `ByteStream`: `co_await next()` gives the
// next event or no value at the end; a cut body raises the stream's error.
// It takes its limits from the body, and closes the body when it raises. Its
// in-place calls hand out the buffered event itself: a reader that leaves its
// strings where they are lets the next events reuse their capacity.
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

// The spare capacity an event's data keeps past its end: the padding that
// simdjson reads past a document (SIMDJSON_PADDING).
inline constexpr std::size_t kSseDataPadding = 64;

// Storage kept for later events is kept up to this size: one very large
// event should not pin its buffer for the stream's life.
inline constexpr std::size_t kMaxKeptSseCapacity = std::size_t{64} << 10;

// The events completed by a parser, in order. Clearing keeps the events'
// storage: the next events are written over it, so their strings reuse the
// capacity that earlier ones left behind.
class SseEvents {
 public:
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  SseEvent& operator[](std::size_t index) noexcept { return slots_[index]; }
  void clear() noexcept { size_ = 0; }

 private:
  friend class SseParser;
  SseEvent& push();

  std::vector<SseEvent> slots_;
  std::size_t size_ = 0;
};

class SseParser {
 public:
  explicit SseParser(const ReadLimits& limits = {})
      : max_line_(limits.max_sse_line_bytes), max_event_(limits.max_sse_event_bytes) {}

  // For a reader that takes each event's type from its data: "event" fields
  // are not kept, and every event's `event` is "".
  void skip_event_names() noexcept { keep_names_ = false; }

  // Appends the events completed by `chunk` to `out`.
  void feed(std::string_view chunk, std::vector<SseEvent>& out);
  void feed(std::string_view chunk, SseEvents& out);
  // Ends the stream: completes a last unterminated line and event.
  void finish(std::vector<SseEvent>& out);
  void finish(SseEvents& out);

 private:
  template <class Out>
  void feed_to(std::string_view chunk, Out& out);
  template <class Out>
  void finish_to(Out& out);
  template <class Out>
  void scan(std::string_view chunk, Out& out);
  template <class Out>
  void line(std::string_view text, Out& out);
  template <class Out>
  void dispatch(Out& out);
  void check_line(std::size_t size) const;
  // Where the next completed event is written.
  static SseEvent& next_slot(std::vector<SseEvent>& out) { return out.emplace_back(); }
  static SseEvent& next_slot(SseEvents& out) { return out.push(); }

  std::size_t max_line_;
  std::size_t max_event_;
  std::string partial_;
  bool skip_lf_ = false;
  bool at_start_ = true;
  bool pending_ = false;
  std::string event_;
  std::string data_;
  bool has_data_ = false;
  bool keep_names_ = true;
  std::optional<std::string> last_id_;
  std::optional<std::int64_t> retry_;
};

class SseStream {
 public:
  explicit SseStream(ByteStream body) : body_(std::move(body)), parser_(body_.limits()) {}

  // As the parser's: events come without their "event" field.
  void skip_event_names() noexcept { parser_.skip_event_names(); }

  boost::asio::awaitable<std::optional<SseEvent>> next();
  // As `next`, but the event stays in the stream's buffer, valid (and free
  // to be moved from) until the next call on the stream; null at the end.
  boost::asio::awaitable<SseEvent*> next_in_place();
  // The next event when it is buffered already, without suspending: events
  // mostly arrive several to a read. No value means `next()` must read, or
  // report the end.
  std::optional<SseEvent> try_next();
  // As `try_next`, the event in place as `next_in_place` gives it; none when
  // nothing is buffered.
  SseEvent* try_next_in_place() noexcept {
    return cursor_ < ready_.size() ? &ready_[cursor_++] : nullptr;
  }
  void close() noexcept { body_.close(); }

 private:
  ByteStream body_;
  SseParser parser_;
  SseEvents ready_;
  std::size_t cursor_ = 0;
  bool ended_ = false;
};

// A provider's stream of values made from SSE events shares its reading
// loop through these two. `State` holds `SseStream sse`, `bool done` and:
//   std::optional<T> take(SseEvent&);       // a value, or none for an event
//                                            // that makes none; the event is
//                                            // the stream's, in place
//   void end();                              // the body ended; may throw
//   [[noreturn]] void read_failed(const RawProviderError&);
//                                            // called inside the handler of
//                                            // the read's error; throws
// `take` sets `done` when an event says nothing more follows (an end marker);
// the loop sets it when the body ends, before it calls `end`. A state may
// read values another way (`Take`, a member of the same shape returning, for
// instance, a pointer to a value it keeps, null for none).

// What `Take` gives: an optional value, or a pointer to one.
template <auto Take, class State>
using TakenBy = decltype((std::declval<State&>().*Take)(std::declval<SseEvent&>()));

// What `state->take` makes of the next buffered event, without reading or
// suspending; none once `state` is null or done, when nothing buffered is
// left, or when that event makes no value (`next_taken` goes on past it).
// The value is returned as `take` builds it, with no move on the way.
template <auto Take, class State>
TakenBy<Take, State> take_buffered(State* state) {
  // Handed over in the buffer, with no copy or move of the event.
  SseEvent* event = state && !state->done ? state->sse.try_next_in_place() : nullptr;
  if (event == nullptr) {
    return TakenBy<Take, State>{};
  }
  return (state->*Take)(*event);
}

template <class State>
auto take_buffered(State* state) {
  return take_buffered<&State::take>(state);
}

// The next value, reading as needed; none once the body ended.
template <auto Take, class State>
boost::asio::awaitable<TakenBy<Take, State>> next_taken(State* state) {
  while (state && !state->done) {
    SseEvent* event = state->sse.try_next_in_place();
    if (event == nullptr) {
      try {
        event = co_await state->sse.next_in_place();
      } catch (const RawProviderError& error) {
        state->read_failed(error);
      }
    }
    if (event == nullptr) {
      state->done = true;
      state->end();
      break;
    }
    if (auto taken = (state->*Take)(*event)) {
      co_return taken;
    }
  }
  co_return TakenBy<Take, State>{};
}

template <class State>
auto next_taken(State* state) {
  return next_taken<&State::take>(state);
}

}  // namespace platform::http
