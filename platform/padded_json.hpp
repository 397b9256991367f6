// JSON text made ready for simdjson, which reads up to SIMDJSON_PADDING bytes
// past a document's end.
//
//   std::string_view text = platform::padded_json(event.data, spare);
//   parser.iterate(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING);
//
// Text whose string keeps that much spare capacity (as SSE event data does)
// is read where it lies; other text is copied into `spare`, which keeps its
// capacity for the next document. The view holds while both strings stay
// unchanged.
#pragma once

#include <simdjson.h>

#include <string>
#include <string_view>

namespace platform {

inline std::string_view padded_json(const std::string& text, std::string& spare) {
  if (text.capacity() - text.size() >= simdjson::SIMDJSON_PADDING) {
    return text;
  }
  // Room for the padding first, so that a larger document is copied once.
  spare.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  spare.assign(text);
  return spare;
}

}  // namespace platform
