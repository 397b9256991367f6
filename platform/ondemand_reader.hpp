// What the stream readers share that read an event with simdjson's
// on-demand parser where it arrived: the document, the key matcher, the
// match of a value that names a kind, and the check of a value as
// `morv_core::parse_json` checks it.
//
//   simdjson::ondemand::document event = platform::iterate_in_place(parser, text);
//   for (auto field : event.get_object()) {
//     switch (platform::key_index<"type", "delta">(field)) {
//       case 0: /* "type" */ break;
//       case 1: /* "delta" */ break;
//       default: break;  // passed over unread
//     }
//   }
//
// `text` is followed by `kJsonPadding` readable bytes (padded_json.hpp): keys
// and names are compared a few bytes past a shorter one's end. What cannot be
// read raises `simdjson::simdjson_error`; a reader catches it once, around
// the event, and raises its own error. A member repeated in an event counts
// by its last value, as in the tree `morv_core::parse_json` builds, so a
// reader sets what a member gives each time it meets the member. A reader
// that raises for a value of the wrong kind cannot tell, where it meets one,
// whether a later copy replaces it: `read_by_last_values` reads such an
// event again as the full parser holds it. Only an event a reader refuses
// pays for the second pass.
//
// Keys are matched as sent: a key is unescaped only when it may hold an
// escape that makes it one of the names, a cost every event would otherwise
// pay for each of its keys. A reader that accepts exactly what the full
// parser accepts matches with `checked_key_index` and reads the members it
// does not need with `check_value`. String values that name one of a few kinds are
// matched the same way, against a table of rows that name themselves in a
// `name` member:
//
//   enum class Kind { kText, kJson };
//   struct Row { std::string_view name; Kind kind; };
//   constexpr std::array<Row, 2> kRows = {{{"text_delta", Kind::kText},
//                                          {"input_json_delta", Kind::kJson}}};
//
//   std::string_view text;
//   // None for a value that is not a string, 2 for another string.
//   std::optional<std::size_t> row = platform::value_index<kRows>(field.value(), text);
#pragma once

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/padded_json.hpp"

namespace platform {

// The event `text` holds, followed by `kJsonPadding` readable bytes, read
// where it lies. Iteration errors surface as the event is read.
inline simdjson::simdjson_result<simdjson::ondemand::document> iterate_in_place(
    simdjson::ondemand::parser& parser, std::string_view text) {
  return parser.iterate(text.data(), text.size(), text.size() + kJsonPadding);
}

// Raises STRING_ERROR, for a member whose key cannot be read. Out of line,
// as a call: the readers' loops match a key on every member.
[[noreturn]] void raise_unreadable_key();

// Raises TRAILING_CONTENT, for text past an event's value; out of line.
[[noreturn]] void raise_trailing_content();

// Raises TRAILING_CONTENT when `document` holds more than the value read.
// Inline: a call that takes the document's address sends the iteration
// before it through memory.
inline void check_nothing_after(simdjson::ondemand::document& document) {
  const char* rest = nullptr;
  if (document.current_location().get(rest) != simdjson::OUT_OF_BOUNDS) [[unlikely]]
    raise_trailing_content();
}

// Sets `storage` to the event as the tree of `morv_core::parse_json` holds
// it, written out again with the padding past it: each name once, where its
// first copy stood, with its last value. False, and `storage` untouched,
// when the full parser refuses `text`.
bool write_fully_parsed(std::string_view text, std::string& storage);

// `read(text)`, for a reader that raises `Fault` for a value of the wrong
// kind where it meets one: should it raise, `read` reads the event again as
// `write_fully_parsed` writes it into `storage`, and that reading counts.
// Text the full parser refuses raises as `read` did. Inlined into the
// reader's entry, whose frame holds `text` and `storage` anyway.
template <class Fault, class Read>
[[gnu::always_inline]] inline auto read_by_last_values(std::string_view text, std::string& storage,
                                                       Read read) {
  try {
    return read(text);
  } catch (const Fault&) {
    if (!write_fully_parsed(text, storage))
      throw;
    return read(std::string_view(storage));
  }
}

// Reads `value` as `morv_core::parse_json` checks it, nested values
// included: the on-demand parser checks only what it reads, so a member no
// reader needs is let through unread (`1e400`, `tru`, a lone surrogate)
// unless it is read here. Numbers are read as doubles, as the full parser
// reads every number that is no 64-bit integer: `1e400` fails and a
// 30-digit integer does not. `depth` is the number of containers around the
// value (1 for a member of the event); nesting past
// `morv_core::kMaxJsonDepth` raises DEPTH_ERROR.
void check_value(simdjson::ondemand::value value, std::size_t depth = 1);

// Whether the JSON string text at `raw` (past its opening quote, in padded
// text) holds an escape before its closing quote. Eight bytes a step where
// the first byte is the lowest: the lowest byte each test flags is exact, so
// the first of the two tells.
inline bool has_escape(const char* raw) {
  if constexpr (std::endian::native != std::endian::little) {
    for (; *raw != '"'; ++raw) {
      if (*raw == '\\')
        return true;
    }
    return false;
  }
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  const auto zero_bytes = [](std::uint64_t word) { return (word - kOnes) & ~word & kHighs; };
  for (;; raw += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, raw, sizeof word);
    const std::uint64_t quotes = zero_bytes(word ^ (kOnes * '"'));
    const std::uint64_t escapes = zero_bytes(word ^ (kOnes * '\\'));
    if (escapes != 0)
      return quotes == 0 || std::countr_zero(escapes) < std::countr_zero(quotes);
    if (quotes != 0)
      return false;
  }
}

// A key a reader looks for, named where it is looked for.
template <std::size_t N>
struct KeyName {
  // Implicit, so that a literal names the key in a template's arguments.
  constexpr KeyName(const char (&text)[N]) { std::copy_n(text, N, chars); }  // NOLINT
  constexpr std::string_view view() const { return {chars, N - 1}; }
  char chars[N];
};

// Whether the JSON string text at `raw` (past its opening quote, in padded
// text) is `name` as sent. A name holds no quote, so the compare stops short
// at a shorter string's end; the size is a constant, so the compare needs no
// call.
template <std::size_t size>
bool is_sent_as(const char* raw, const char* name) {
  return raw[0] == name[0] && raw[size] == '"' && std::memcmp(raw, name, size) == 0;
}

// What the two matchers below share: a key is looked for as it was sent,
// and unescaped only where it holds an escape, and then only where it may
// name one of `names` (every such key, when `checked`).
template <bool checked, KeyName... names, typename Field>
static std::size_t matched_key_index(Field& field) {
  simdjson::ondemand::raw_json_string sent;
  if (field.key().get(sent) != simdjson::SUCCESS)
    raise_unreadable_key();
  const char* raw = sent.raw();
  std::size_t index = 0;
  if (((is_sent_as<names.view().size()>(raw, names.chars) || (++index, false)) || ...))
    return index;
  // Unescaped, a key starts as it was sent unless it starts with an escape.
  const bool may_name_one = checked || raw[0] == '\\' || ((raw[0] == names.chars[0]) || ...);
  if (!may_name_one || !has_escape(raw))
    return index;
  std::string_view key;
  if (field.unescaped_key().get(key) != simdjson::SUCCESS)
    raise_unreadable_key();
  index = 0;
  ((key == names.view() || (++index, false)) || ...);
  return index;
}

// The index among `names` of the member's key, or the count of names for
// another key. A member the iteration cannot give, or whose key cannot be
// read, raises STRING_ERROR. Of internal linkage, as the readers' other
// helpers are: each reader's copy is its own, which the compiler inlines
// into the loop over its members (a shared copy, called out of line, takes
// the member's address and sends the iteration through memory).
template <KeyName... names, typename Field>
static std::size_t key_index(Field& field) {
  return matched_key_index<false, names...>(field);
}

// As `key_index`, for a reader that checks every member as the full parser
// does: a key with an escape is unescaped, and so checked, whatever it may
// name (simdjson's first stage checked the bytes of every key). A key is
// unescaped once: a member's key is read through one of these alone.
template <KeyName... names, typename Field>
static std::size_t checked_key_index(Field& field) {
  return matched_key_index<true, names...>(field);
}

// As `key_index`, with the text of another key, unescaped, in `other`.
template <KeyName... names, typename Field>
static std::size_t key_index(Field& field, std::string_view& other) {
  simdjson::ondemand::raw_json_string sent;
  if (field.key().get(sent) != simdjson::SUCCESS)
    raise_unreadable_key();
  std::size_t index = 0;
  if (((is_sent_as<names.view().size()>(sent.raw(), names.chars) || (++index, false)) || ...))
    return index;
  if (field.unescaped_key().get(other) != simdjson::SUCCESS)
    raise_unreadable_key();
  index = 0;
  ((other == names.view() || (++index, false)) || ...);
  return index;
}

// The index in `table` (a constexpr array of rows that name themselves in a
// `name` member) of the row named `text`, or the table's size for another.
template <const auto& table>
std::size_t row_index(std::string_view text) {
  std::size_t index = 0;
  while (index < std::size(table) && table[index].name != text)
    ++index;
  return index;
}

// The index in `table` of a string value's row, or the table's size for
// another string, with its text in `text`: for a row's name the name itself,
// in the table's storage, else the value unescaped, in the parser's buffer.
// The value is matched as sent and unescaped only when it is no name as
// sent. None, and `text` untouched, for a value that is not a string.
// `Value` is a value as a field hands it out.
template <const auto& table, typename Value>
static std::optional<std::size_t> value_index(Value&& value, std::string_view& text) {
  constexpr std::size_t count = std::size(table);
  std::string_view token;
  if (value.raw_json_token().get(token) == simdjson::SUCCESS && token.starts_with('"')) {
    // The text after the quote is padded, as a key's is.
    const char* raw = token.data() + 1;
    const std::size_t index = [raw]<std::size_t... row>(std::index_sequence<row...>) {
      std::size_t found = 0;
      (void)((is_sent_as<table[row].name.size()>(raw, table[row].name.data()) ||
              (++found, false)) ||
             ...);
      return found;
    }
    (std::make_index_sequence<count>());
    if (index != count) {
      text = table[index].name;
      return index;
    }
  }
  std::string_view unescaped;
  if (value.get_string().get(unescaped) != simdjson::SUCCESS)
    return std::nullopt;
  text = unescaped;
  return row_index<table>(unescaped);
}

}  // namespace platform
