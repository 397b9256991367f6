// Reads the one ConverseStream event that arrives many times per answer,
// "contentBlockDelta", without building a JSON tree: the text fragment and
// the tool-input fragment it carries.
//
//   platform::aws::ConverseDeltaReader reader;   // one per stream; reuses its buffers
//   ConverseDelta delta = reader.read(event.payload);
//   if (!delta.text.empty()) { /* ... */ }
//   if (delta.tool_input) { /* ... */ }
//
// Other members of the delta (reasoning, citations) are passed over.
//
// Throws `platform::RawProviderError` ("httpx.RemoteProtocolError") for a
// payload that is not a JSON object holding a "delta" object, a "text" that
// is not a string, or a "toolUse" without a string "input": the service never
// sends those, so the stream cannot be trusted past them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::aws {

struct ConverseDelta {
  // Empty when the delta has no text.
  std::string text;
  // The fragment of the tool input's JSON text, when the delta has "toolUse".
  std::optional<std::string> tool_input;
};

class ConverseDeltaReader {
 public:
  ConverseDeltaReader();
  ~ConverseDeltaReader();
  ConverseDeltaReader(const ConverseDeltaReader&) = delete;
  ConverseDeltaReader& operator=(const ConverseDeltaReader&) = delete;

  ConverseDelta read(std::string_view payload);
  // As above; a payload with room for the parser's padding past its end is
  // read without a copy.
  ConverseDelta read(const std::string& payload);

 private:
  // `payload` is followed by SIMDJSON_PADDING readable bytes.
  ConverseDelta read_padded(std::string_view payload);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::aws
