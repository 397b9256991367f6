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
// Events are read where they lie: `SseEventView` points into the chunk the
// event arrived in, and only an event whose data lines are joined, or that
// is cut between two chunks, is copied into the parser's own buffer. A view's
// data is followed by `kSseDataPadding` readable bytes, so a JSON reader that
// reads past a document reads it in place; the first of them is the LF or CR
// that ended the data's line, or a NUL (data kept by the parser, and the
// empty data of an event that had none).
//
// `SseStream` pulls events from a `ByteStream`: `co_await next()` gives the
// next event or no value at the end; a cut body raises the stream's error.
// It takes its limits from the body, and closes the body when it raises. Its
// in-place calls hand out views, valid until the next call on the stream.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/byte_stream.hpp"
#include "platform/http/read_limits.hpp"
#include "platform/kept_capacity.hpp"
#include "platform/raw_provider_error.hpp"

namespace platform::http {

struct SseEvent {
  std::string event;  // "" when the event had no "event" field
  std::string data;
  std::optional<std::string> id;
  std::optional<std::int64_t> retry;

  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

// The spare bytes past a view's data: the padding that simdjson reads past a
// document (SIMDJSON_PADDING).
inline constexpr std::size_t kSseDataPadding = 64;

// Storage kept for later events, as every reader keeps its own
// (platform/kept_capacity.hpp).
inline constexpr std::size_t kMaxKeptSseCapacity = kMaxKeptCapacity;

// An event in place: views into the chunk it came in, or into the parser's
// buffers. `data` is followed by `kSseDataPadding` readable bytes, the first
// an LF, a CR or a NUL, also when it is empty.
struct SseEventView {
  std::string_view event;
  std::string_view data;
  std::optional<std::string_view> id;
  std::optional<std::int64_t> retry;

  SseEvent owned() const {
    return SseEvent{std::string(event), std::string(data),
                    id ? std::optional<std::string>(std::string(*id)) : std::nullopt, retry};
  }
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
  // Ends the stream: completes a last unterminated line and event.
  void finish(std::vector<SseEvent>& out);

  // Reading in place. `chunk`, and `padding` readable bytes past it, stay
  // valid and unchanged until `next` gives no value: what is left of them
  // then (an event or a line not yet ended) is copied.
  void lend(std::string_view chunk, std::size_t padding);
  // The next event the lent chunk completes, valid until the next call on
  // the parser; false once the chunk is used up.
  bool next(SseEventView& out);
  // Ends the stream, once `next` gave no value: true with the last event
  // when one was left open.
  bool finish(SseEventView& out);

 private:
  // The first `what` from `from` in the lent chunk, or its size.
  std::size_t find(char what, std::size_t from) const;
  // Ends the line from `start` that has no LF before the next CR: at that
  // CR, or in a later chunk. True with the event it completes.
  bool end_at_cr(std::size_t start, SseEventView& out);
  // Ends the line an earlier chunk left open (never blank, so it ends no
  // event), or skips the LF of a CRLF whose CR ended the last line.
  void end_carried_line();
  // Moves past the CR at `end`, and the LF of a CRLF; finds the next CR.
  void step_past_cr(std::size_t end);
  // Whether a line ends an event, written to `out`. `stable` says the line
  // lies in the lent chunk; a line put together in `partial_` is copied from.
  bool line(std::string_view text, bool stable, SseEventView& out);
  // A line that is not blank: a field or a comment.
  void field_line(std::string_view text, bool stable);
  // The fields past the common "data:" and "event:" lines: "id", "retry",
  // those without a colon, and unknown ones.
  void other_field(std::string_view text, bool stable);
  void take_data(std::string_view value, bool stable);
  // A data line the open event cannot view where it lies: one joined to
  // earlier data, or put together in `partial_`.
  void keep_data(std::string_view value);
  void take_name(std::string_view value, bool stable);
  bool dispatch(SseEventView& out);
  void check_line(std::size_t size) const;
  void check_event(std::size_t size) const;
  // `data_` takes the open event's data, which it then views.
  void keep_data_view();
  // Moves what the open event holds in the lent chunk into the parser's own
  // storage, before the chunk goes.
  void keep_open_event();

  std::size_t max_line_;
  std::size_t max_event_;
  // The lent chunk: its bytes, where reading is, and where its next CR is
  // (its size when it has none). Reading is never past that CR.
  const char* chunk_ = nullptr;
  std::size_t size_ = 0;
  std::size_t at_ = 0;
  std::size_t cr_ = 0;
  std::size_t padding_ = 0;
  // A line not yet ended when its chunk was used up.
  std::string partial_;
  // The first bytes of a stream that might be a BOM cut short.
  std::string bom_;
  // The open event's name and data: views into the lent chunk, or into
  // `event_` (`name_kept_`) and `data_` (`data_kept_`; heap storage, as
  // its padding makes it, so the view holds while the parser moves).
  // The data of an event without any: empty, and padded as any other.
  static constexpr char kNoData[kSseDataPadding] = {};
  std::string_view name_;
  std::string_view data_view_{kNoData, 0};
  std::string event_;
  std::string data_;
  // Kept side by side: an event's end clears them at once.
  bool pending_ = false;
  bool has_data_ = false;
  bool data_kept_ = false;
  bool name_kept_ = false;
  bool skip_lf_ = false;
  bool at_start_ = true;
  bool keep_names_ = true;
  std::optional<std::int64_t> retry_;
  std::optional<std::string> last_id_;
};

class SseStream {
 public:
  explicit SseStream(ByteStream body) : body_(std::move(body)), parser_(body_.limits()) {}

  // As the parser's: events come without their "event" field.
  void skip_event_names() noexcept { parser_.skip_event_names(); }

  boost::asio::awaitable<std::optional<SseEvent>> next();
  // As `next`, the event in place: views valid until the next call on the
  // stream; null at the end.
  boost::asio::awaitable<const SseEventView*> next_in_place();
  // The next event when the last read completed it already, without
  // suspending: events mostly arrive several to a read. No value means
  // `next()` must read, or report the end.
  std::optional<SseEvent> try_next();
  // As `try_next`, the event in place as `next_in_place` gives it; none when
  // nothing more is buffered. Inline: most events of a stream come from
  // here, each with a call of its own.
  const SseEventView* try_next_in_place() {
    if (!reading_) {
      return nullptr;
    }
    try {
      if (parser_.next(current_)) {
        return &current_;
      }
    } catch (...) {
      reading_ = false;
      body_.close();
      throw;
    }
    reading_ = false;
    return nullptr;
  }
  void close() noexcept { body_.close(); }

 private:
  ByteStream body_;
  SseParser parser_;
  SseEventView current_;
  bool ended_ = false;
  bool reading_ = false;  // a chunk is lent to the parser
};

// A provider's stream of values made from SSE events shares its reading
// loop through these two. `State` holds `SseStream sse`, `bool done` and:
//   std::optional<T> take(const SseEventView&);  // a value, or none for an
//                                            // event that makes none; the
//                                            // event is in place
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
using TakenBy = decltype((std::declval<State&>().*Take)(std::declval<const SseEventView&>()));

// The next event the last read completed; none when there is none. The
// read's limits are checked as the chunk is parsed, so their errors go
// through `read_failed` as the read's own do.
template <class State>
const SseEventView* buffered_event(State* state) {
  try {
    return state->sse.try_next_in_place();
  } catch (const RawProviderError& error) {
    state->read_failed(error);
  }
}

// What `state->take` makes of the next buffered event, without reading or
// suspending; none once `state` is null or done, when nothing buffered is
// left, or when that event makes no value (`next_taken` goes on past it).
// The value is returned as `take` builds it, with no move on the way.
template <auto Take, class State>
TakenBy<Take, State> take_buffered(State* state) {
  // Handed over in place, with no copy of the event.
  const SseEventView* event = state && !state->done ? buffered_event(state) : nullptr;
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
    const SseEventView* event = buffered_event(state);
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
