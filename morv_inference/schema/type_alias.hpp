// The union types that the invoker families accept and return.
//
//  MessageContent  one part of a message: text, attachment, tool call, tool
//                  result or thinking.
//  LMTool          one tool for a language-model invoker: a caller-implemented
//                  `morv_core::Tool`, a `NativeTool`, or a native tool written
//                  as its kind name or as a JSON object (converted by the
//                  invoker, not here).
//  ResponseSchema  the requested structured-output shape: a JSON schema or a
//                  caller's record class.
//  EMContent       one embedding input: text, an attachment (URL attachments
//                  included), or a tuple of such parts embedded together.
//  Vector          one embedding.
//  DMValue         one decision-model value: a JSON-like tree whose leaves may
//                  also be attachments.
//
// Attachments are polymorphic and shared: every alias holds them as
// `AttachmentPtr`, and a `URLAttachment` or `UploadedAttachment` keeps its type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/tool.hpp"
#include "morv_inference/schema/native_tool.hpp"
#include "morv_inference/schema/record.hpp"
#include "morv_inference/schema/thinking.hpp"
#include "morv_inference/schema/tool_call.hpp"
#include "morv_inference/schema/tool_result.hpp"

namespace morv_inference::schema {

namespace attachment {
class Attachment;
}  // namespace attachment

using AttachmentPtr = std::shared_ptr<attachment::Attachment>;

// True for a JSON object that reads as an attachment dump.
bool is_attachment_json(const morv_core::Json& data);
// The attachment a dump stands for, keeping its kind: without "data", an
// uploaded attachment (an "id" and a "provider") or a URL attachment (a "url");
// otherwise a plain one.
AttachmentPtr attachment_from_json(const morv_core::Json& data);

// Declared in this order: text, attachment, tool call, tool result, thinking.
using MessageContent = std::variant<std::string, AttachmentPtr, ToolCall, ToolResult, Thinking>;

using LMTool = std::variant<morv_core::Tool, NativeTool, std::string, morv_core::Json>;

using ResponseSchema = std::variant<morv_core::Json, std::shared_ptr<const RecordClass>>;

// One part of a mixed-modality embedding input.
using EMPart = std::variant<std::string, AttachmentPtr>;
// Parts that together make one input, embedded into one vector. A list of
// `EMContent` is many inputs; an `EMTuple` is one.
using EMTuple = std::vector<EMPart>;
using EMContent = std::variant<std::string, AttachmentPtr, EMTuple>;

using Vector = std::vector<double>;

class DMValue {
 public:
  // Entries keep their insertion order.
  using Mapping = std::vector<std::pair<std::string, DMValue>>;
  using Sequence = std::vector<DMValue>;
  using Variant = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string,
                               AttachmentPtr, Mapping, Sequence>;

  DMValue() = default;
  DMValue(std::nullptr_t) {}
  DMValue(bool value) : value_(value) {}
  DMValue(int value) : value_(std::int64_t{value}) {}
  DMValue(std::int64_t value) : value_(value) {}
  DMValue(double value) : value_(value) {}
  DMValue(const char* value) : value_(std::string(value)) {}
  DMValue(std::string value) : value_(std::move(value)) {}
  // A null pointer is taken as the absent value.
  DMValue(AttachmentPtr value);
  DMValue(Mapping value) : value_(std::move(value)) {}
  DMValue(Sequence value) : value_(std::move(value)) {}

  // JSON null, booleans, numbers, strings, objects and arrays. An object is an
  // attachment only when it is a whole attachment dump; any other object is a
  // mapping. Throws `RecursionError` past `morv_core::kMaxJsonDepth` levels.
  static DMValue from_json(const morv_core::Json& json);
  // Attachments become their dumps. Throws `RecursionError` past
  // `morv_core::kMaxJsonDepth` levels.
  morv_core::Json to_json() const;

  const Variant& value() const noexcept { return value_; }
  Variant& value() noexcept { return value_; }
  bool is_null() const noexcept { return std::holds_alternative<std::nullptr_t>(value_); }

  // True when the value may stand at the top of a decision-model content: a
  // text, an attachment, a mapping or a sequence (never null, a boolean or a
  // number).
  bool is_dm_content() const noexcept;

  friend bool operator==(const DMValue& a, const DMValue& b) { return a.value_ == b.value_; }

 private:
  static DMValue from_bounded_json(const morv_core::Json& json);
  morv_core::Json to_json_at(std::size_t level) const;

  Variant value_ = nullptr;
};

}  // namespace morv_inference::schema
