// JSON text made ready for simdjson, which reads up to `kJsonPadding` bytes
// past a document's end.
//
//   std::string_view text = platform::padded_json(event.data, spare);
//   auto document = parser.iterate(text.data(), text.size(), text.size() + platform::kJsonPadding);
//
// Text whose string keeps that much spare capacity (as SSE event data does)
// is read where it lies; other text is copied into `spare`, which keeps its
// capacity for the next document. The view holds while both strings stay
// unchanged. `assign_padded` and `append_padded` fill a string so that it
// keeps that room.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The readable bytes every buffer that lends JSON text to a reader keeps
// past the text's end: simdjson's padding, which its readers read without
// using.
inline constexpr std::size_t kJsonPadding = simdjson::SIMDJSON_PADDING;

// Appends `text` to `out`, keeping the padding's room past its end. New
// storage is zeroed once: readers read the padding without using it, and no
// byte they read was never written.
inline void append_padded(std::string& out, std::string_view text) {
  if (const std::size_t padded = out.size() + text.size() + kJsonPadding; out.capacity() < padded) {
    out.reserve(padded);
    const std::size_t size = out.size();
    out.resize(out.capacity());
    out.resize(size);
  }
  out.append(text);
}

// Sets `out` to `text` with the padding's room past its end.
inline void assign_padded(std::string& out, std::string_view text) {
  // Room for the padding first, so that a larger document is copied once.
  if (out.capacity() < text.size() + kJsonPadding) {
    out.reserve(text.size() + kJsonPadding);
    // simdjson reads the padding without using it: new storage is zeroed
    // once, so that no byte it reads was never written.
    out.resize(out.capacity());
  }
  out.assign(text);
}

inline std::string_view padded_json(const std::string& text, std::string& spare) {
  if (text.capacity() - text.size() >= kJsonPadding) {
    return text;
  }
  assign_padded(spare, text);
  return spare;
}

}  // namespace platform
