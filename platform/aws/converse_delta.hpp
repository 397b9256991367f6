// Reads the one ConverseStream event that arrives many times per answer,
// "contentBlockDelta", without building a JSON tree: the text fragment and
// the tool-input fragment it carries.
//
//   platform::aws::ConverseDeltaReader reader;   // one per stream; reuses its buffers
//   ConverseDelta delta = reader.read_in_place(event.payload);  // a stream's view
//   if (!delta.text.empty()) { /* ... */ }
//   if (delta.tool_input) { /* ... */ }
//
// Other members of the delta (reasoning, citations) are passed over. The
// delta's texts are views into the payload or into the reader's own buffer
// (for text with escapes), which hold until the reader's next read and while
// the payload does.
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
  std::string_view text;
  // The fragment of the tool input's JSON text, when the delta has "toolUse".
  std::optional<std::string_view> tool_input;
};

class ConverseDeltaReader {
 public:
  ConverseDeltaReader();
  ~ConverseDeltaReader();
  ConverseDeltaReader(const ConverseDeltaReader&) = delete;
  ConverseDeltaReader& operator=(const ConverseDeltaReader&) = delete;

  // Any payload: copied into the reader's buffer, which keeps the parser's
  // padding past it.
  ConverseDelta read(std::string_view payload);
  // A payload followed by the parser's padding (`kJsonPadding`, 64
  // readable bytes), as the views of `ConverseEventStream` are: read where
  // it lies.
  ConverseDelta read_in_place(std::string_view payload);

 private:
  // As `read_in_place`, raising for the first member of the wrong kind met.
  ConverseDelta read_members(std::string_view payload);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::aws
