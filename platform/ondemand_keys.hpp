// Keys of simdjson on-demand members matched against names known when
// compiled, as the service sent them: a key is unescaped only when it may
// hold an escape that makes it one of the names, a cost every event would
// otherwise pay for each of its keys.
//
//   switch (platform::key_index<"type", "delta">(field, [] { fail("a malformed key"); })) {
//     case 0: /* "type" */ break;
//     case 1: /* "delta" */ break;
//     default: /* another key */ break;
//   }
//
// The text must carry simdjson's padding (keys are compared a few bytes past
// a shorter key's end). `malformed` is called, and must not return, for a key
// that cannot be read.
#pragma once

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace platform {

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

// Whether the key at `raw` (past its opening quote) is `name` as sent. A name
// holds no quote, so the compare stops short at a shorter key's end.
template <KeyName name>
bool is_key(const char* raw) {
  constexpr std::size_t size = name.view().size();
  return raw[0] == name.chars[0] && raw[size] == '"' && std::memcmp(raw, name.chars, size) == 0;
}

// The index among `names` of the member's key, or the count of names for
// another key, whose text goes to `other` when asked for. `Field` is a member
// as an object's iteration hands it out.
template <KeyName... names, typename Field, typename Malformed>
std::size_t key_index(Field& field, Malformed&& malformed, std::string_view* other = nullptr) {
  simdjson::ondemand::raw_json_string sent;
  if (field.key().get(sent) != simdjson::SUCCESS)
    malformed();
  const char* raw = sent.raw();
  std::size_t index = 0;
  if (((is_key<names>(raw) || (++index, false)) || ...))
    return index;
  // Unescaped, a key starts as it was sent unless it starts with an escape.
  if (other == nullptr &&
      ((raw[0] != '\\' && ((raw[0] != names.chars[0]) && ...)) || !has_escape(raw))) {
    return index;
  }
  std::string_view key;
  if (field.unescaped_key().get(key) != simdjson::SUCCESS)
    malformed();
  if (other != nullptr)
    *other = key;
  index = 0;
  ((key == names.view() || (++index, false)) || ...);
  return index;
}

}  // namespace platform
