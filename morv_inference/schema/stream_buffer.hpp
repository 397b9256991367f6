// Scratch state of one streamed language-model response.
//
// A stream delivers deltas of several kinds (response text, thinking, tool-call
// fragments, citations); the buffer holds the one block that is open so that a
// whole block reaches the output as one item, and the id under which the open
// block's start, content and end events go out. Streaming parsers own one
// buffer per call and read and write its fields directly:
//
//   StreamBuffer buffer;
//   if (buffer.type != StreamBufferType::TEXT) { /* flush, open a text block */ }
//   buffer.text += delta;
//
// The buffer checks nothing after it is built; its users drive it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "morv_core/chunk.hpp"
#include "morv_core/json.hpp"

namespace morv_inference::schema {

// The block kinds, compared with `StreamBuffer::type`. Not an enumeration:
// plain text constants.
struct StreamBufferType {
  static constexpr std::string_view CITATION = "citation";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view THINKING = "thinking";
  static constexpr std::string_view TOOL_CALL = "tool_call";
};

struct StreamBuffer {
  // The open block's id: a fresh UUID for text and thinking blocks, the
  // provider's id for a tool call being assembled; empty after a change of kind.
  std::string id;
  // A `StreamBufferType` value, or empty before the first block opens.
  std::string type;
  std::string text;
  std::string thinking;
  // The tool call being assembled, in the provider's own shape.
  morv_core::Json tool_call = morv_core::Json::object();
  // Citations gathered and not yet added to the output.
  std::vector<morv_core::Chunk> citations;

  // Throws `ValidationError` for a field of the wrong kind; undeclared keys are
  // ignored.
  static StreamBuffer from_json(const morv_core::Json& data);
  morv_core::Json to_json() const;
};

}  // namespace morv_inference::schema
