// Reads the JSON events of a realtime service (OpenAI's and xAI's voice
// websockets) where they lie, taking the members a delta needs without
// building a JSON tree.
//
//   platform::RealtimeEventReader reader;
//   if (reader.read_in_place(message, padding) && reader.type().is_text()) {
//     if (reader.type().text == "response.output_audio.delta") decode(reader.delta());
//     else handle(reader.json());   // the whole event, for the rare ones
//   }
//
// An event is accepted exactly when `morv_core::parse_json` accepts its text
// as a JSON object, and its members read as that tree has them (a repeated
// member's last value). An event is read with simdjson's on-demand parser,
// every member checked as the full parser checks it (platform/
// ondemand_reader.hpp); text the on-demand read declines is parsed into its
// tree, whose verdict stands. `padding` is the number of readable bytes past
// the message's end: with fewer than `kJsonPadding`, the message is copied
// first. What `type`, `delta` and `json` return holds until the next read,
// and while the message's text is unchanged. The reader keeps its storage
// for the next message up to `kMaxKeptCapacity` (kept_capacity.hpp): what a
// larger message needed is let go of as the next read begins.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "morv_core/json.hpp"
#include "platform/kept_capacity.hpp"

namespace platform {

class RealtimeEventReader {
 public:
  struct Member {
    enum class Kind : unsigned char { kAbsent, kNull, kText, kOther };
    Kind kind = Kind::kAbsent;
    std::string_view text;  // a text's value; empty for other kinds

    bool is_text() const noexcept { return kind == Kind::kText; }
  };

  RealtimeEventReader();
  ~RealtimeEventReader();
  RealtimeEventReader(RealtimeEventReader&&) noexcept;
  RealtimeEventReader& operator=(RealtimeEventReader&&) noexcept;

  // False for a message that is no JSON object.
  bool read_in_place(std::string_view message, std::size_t padding);
  // The "type" and "delta" members of the last event read.
  const Member& type() const noexcept;
  const Member& delta() const noexcept;
  // The last event read as its tree, built on first use.
  const morv_core::Json& json();
  // The message bytes the reader keeps room for, its parser's and its
  // copy's together. Neither stays above `kMaxKeptCapacity` past the start
  // of the read after a larger message.
  std::size_t kept_capacity() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
