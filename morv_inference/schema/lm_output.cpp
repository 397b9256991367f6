/*
 * Builds, checks, dumps and prints the ordered item list that holds what one model call produced.
 * Payloads enter through LMOutputItem::create, which validates them whether they come from JSON or
 * from a builder, and the builders all funnel into the two add_output overloads. Readers scan the
 * same vector and pick items by comparing the type text with an enum value's text, so list order
 * decides which item counts as first. The fields are public and can be edited directly, which is
 * why dumping and printing handle null pointers although creation rejects them.
 */
#include "morv_inference/schema/lm_output.hpp"

#include <iterator>
#include <type_traits>
#include <utility>

#include "morv_core/json_depth.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/utils.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"

namespace morv_inference::schema {

using morv_core::Json;

namespace {

constexpr std::string_view kItemRecord = "LMOutputItem";
constexpr std::string_view kOutputRecord = "LMOutput";

// The branch is picked at compile time for each variant alternative: JSON must be an object, a
// string passes unchecked, and whatever remains is treated as a pointer that must not be null. A
// new alternative that is not a pointer therefore needs its own branch. The item's type text plays
// no part here.
void validate_output_data(const LMOutputData& data) {
  std::visit(
      [](const auto& held) {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, Json>) {
          if (!held.is_object()) {
            throw ValidationError(kItemRecord, "output",
                                  "a structured payload should be a JSON object");
          }
          morv_core::check_json_depth(held);
        } else if constexpr (!std::is_same_v<T, std::string>) {
          if (!held)
            throw ValidationError(kItemRecord, "output", "a record payload must not be null");
        }
      },
      data);
}

// Text comes back raw, without quotes, while any other payload falls back to its printed form. The
// string Hi gives Hi here but 'Hi' through output_data_repr.
std::string display_text(const LMOutputData& data) {
  if (const auto* text = std::get_if<std::string>(&data))
    return *text;
  return output_data_repr(data);
}

// Chooses the payload's class from the type text, but only when the output is an object. A
// "tool_call" whose output is a string stays a plain string, and an object under an unknown type
// stays JSON. The caller has already limited the output to a string or an object, so the last
// return yields an object.
LMOutputData data_from_json(std::string_view type, const Json& output) {
  auto kind = morv_core::try_parse_enum<LMOutputType>(type);
  if (kind && output.is_object()) {
    switch (*kind) {
      case LMOutputType::kAttachment:
        return attachment_from_json(output);
      case LMOutputType::kToolCall:
        return std::make_shared<ToolCall>(ToolCall::from_json(output));
      case LMOutputType::kThinking:
        return std::make_shared<Thinking>(Thinking::from_json(output));
      case LMOutputType::kCitation:
        return std::make_shared<morv_core::Chunk>(morv_core::Chunk::from_json(output));
      case LMOutputType::kCodeExecResult:
        return std::make_shared<CodeExecResult>(CodeExecResult::from_json(output));
      case LMOutputType::kMcpCall:
        return std::make_shared<MCPCall>(MCPCall::from_json(output));
      // Text and structured kinds have no record class to rebuild, so they take the generic path.
      // A caller's record that was dumped as structured output thus comes back as a JSON object,
      // not as a record.
      default:
        break;
    }
  }
  if (output.is_string())
    return output.get<std::string>();
  return output;
}

// The payloads of the items of one kind that hold a `T`.
template <class T>
std::vector<T> payloads_of(const std::vector<LMOutputItem>& items, LMOutputType kind) {
  std::vector<T> result;
  for (const LMOutputItem& item : items) {
    if (item.type != morv_core::to_string(kind))
      continue;
    // A matching kind does not prove the payload's class, because add_output accepts any payload
    // under any kind. The get_if skips a mismatch instead of throwing, and copying the pointer
    // shares the record with the item.
    if (const T* held = std::get_if<T>(&item.output))
      result.push_back(*held);
  }
  return result;
}

// For values that already are a variant alternative, such as strings or shared pointers. Pointers
// are moved in as they are, so the items refer to the caller's records; a null one is caught
// later, when its item is created.
template <class T>
std::vector<LMOutputData> as_data(std::vector<T> values) {
  std::vector<LMOutputData> data;
  data.reserve(values.size());
  for (T& value : values)
    data.emplace_back(std::move(value));
  return data;
}

// Each record moves into its own new shared allocation, so the resulting items share nothing with
// each other.
template <class T>
std::vector<LMOutputData> as_shared_data(std::vector<T> values) {
  std::vector<LMOutputData> data;
  data.reserve(values.size());
  for (T& value : values)
    data.emplace_back(std::make_shared<T>(std::move(value)));
  return data;
}

}  // namespace

// Strings are quoted here, unlike in display_text. The null case must be handled before the call
// through the pointer, since an item edited by hand can hold one.
std::string output_data_repr(const LMOutputData& data) {
  return std::visit(
      [](const auto& held) -> std::string {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return morv_core::py_repr_str(held);
        } else if constexpr (std::is_same_v<T, Json>) {
          return morv_core::py_repr(held);
        } else {
          return held ? held->repr() : std::string("None");
        }
      },
      data);
}

// A null pointer becomes JSON null. LMOutputItem::from_json accepts only a string or an object as
// output, so such a dump does not read back.
Json output_data_to_json(const LMOutputData& data) {
  return std::visit(
      [](const auto& held) -> Json {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Json>) {
          return held;
        } else {
          return held ? held->to_json() : Json();
        }
      },
      data);
}

// Validation comes before the moves, so a rejected payload never reaches an item. The type text is
// stored unchecked, which lets items carry kinds the enum does not know.
LMOutputItem LMOutputItem::create(std::string type, LMOutputData output) {
  validate_output_data(output);
  return LMOutputItem{std::move(type), std::move(output)};
}

// Stores the same to_string text that the readers compare against, so an item created here is
// found under its kind.
LMOutputItem LMOutputItem::create(LMOutputType type, LMOutputData output) {
  return create(std::string(morv_core::to_string(type)), std::move(output));
}

LMOutputItem LMOutputItem::from_json(const Json& data) {
  FieldReader fields(data, kItemRecord);
  std::string type = fields.required_string("type");
  const Json& output = fields.required("output");
  // Arrays, numbers, booleans and null stop here. data_from_json relies on this, because its
  // fallback returns whatever JSON it was given.
  if (!output.is_string() && !output.is_object()) {
    fields.fail("output", "input should be a text, a mapping or a record");
  }
  // Needs its own statement: the next line moves the type away, and the order in which call
  // arguments are evaluated is not fixed, so parsing inside that call could read a moved-from
  // string.
  LMOutputData payload = data_from_json(type, output);
  return create(std::move(type), std::move(payload));
}

Json LMOutputItem::to_json() const {
  return Json{{"type", type}, {"output", output_data_to_json(output)}};
}

std::string LMOutputItem::repr() const {
  return standard_form(
      kItemRecord, {{"type", morv_core::py_repr_str(type)}, {"output", output_data_repr(output)}});
}

// All checks run before any argument is moved into the result, so a failure yields an exception
// and no half-built output.
LMOutput LMOutput::create(std::vector<LMOutputItem> outputs, std::optional<TokenUsage> token_usage,
                          std::optional<double> duration, Json finish_details, Json metadata) {
  // Items are checked again because LMOutputItem is a plain aggregate that callers can fill
  // without going through its create.
  for (const LMOutputItem& item : outputs)
    validate_output_data(item.output);
  if (token_usage)
    token_usage->validate_token_details();
  if (!finish_details.is_object()) {
    throw ValidationError(kOutputRecord, "finish_details", "input should be a valid dictionary");
  }
  if (!metadata.is_object()) {
    throw ValidationError(kOutputRecord, "metadata", "input should be a valid dictionary");
  }
  // Dumping and copying the output recurse once per level of these.
  morv_core::check_json_depth(finish_details);
  morv_core::check_json_depth(metadata);
  return LMOutput{std::move(outputs), std::move(token_usage), duration, std::move(finish_details),
                  std::move(metadata)};
}

LMOutput LMOutput::from_json(const Json& data) {
  FieldReader fields(data, kOutputRecord);  // refuses data nested past the depth limit
  std::vector<LMOutputItem> items;
  for (const Json& item : fields.list("outputs"))
    items.push_back(LMOutputItem::from_json(item));
  std::optional<TokenUsage> usage;
  // A missing key and an explicit null both leave the usage absent, which matches the null that
  // to_json writes for it.
  if (const Json* value = fields.find("token_usage"); value && !value->is_null()) {
    usage = TokenUsage::from_json(*value);
  }
  return create(std::move(items), std::move(usage), fields.optional_number("duration"),
                fields.mapping("finish_details"), fields.mapping("metadata"));
}

// Absent usage and duration are written as null, so all five keys are present in each dump.
Json LMOutput::to_json() const {
  Json items = Json::array();
  for (const LMOutputItem& item : outputs)
    items.push_back(item.to_json());
  return Json{{"outputs", std::move(items)},
              {"token_usage", token_usage ? token_usage->to_json() : Json()},
              {"duration", duration ? Json(*duration) : Json()},
              {"finish_details", finish_details},
              {"metadata", metadata}};
}

// The first text item wins even when it is empty or more follow: thinking, "a", "b" gives "a". An
// empty result can therefore mean no text item or an empty first one.
std::string LMOutput::text() const {
  for (const LMOutputItem& item : outputs) {
    if (item.type == morv_core::to_string(LMOutputType::kText))
      return display_text(item.output);
  }
  return {};
}

// Unlike text, this tells a missing item apart by returning nullopt. The payload is copied: a JSON
// object becomes independent of the item, while a record pointer still refers to the stored
// record.
std::optional<LMOutputData> LMOutput::structured_output() const {
  for (const LMOutputItem& item : outputs) {
    if (item.type == morv_core::to_string(LMOutputType::kStructured))
      return item.output;
  }
  return std::nullopt;
}

std::vector<std::string> LMOutput::texts() const {
  std::vector<std::string> result;
  for (const LMOutputItem& item : outputs) {
    if (item.type == morv_core::to_string(LMOutputType::kText)) {
      result.push_back(display_text(item.output));
    }
  }
  return result;
}

// Takes payloads of every class, so it does not go through payloads_of, which would keep just one
// alternative.
std::vector<LMOutputData> LMOutput::structured_outputs() const {
  std::vector<LMOutputData> result;
  for (const LMOutputItem& item : outputs) {
    if (item.type == morv_core::to_string(LMOutputType::kStructured))
      result.push_back(item.output);
  }
  return result;
}

// This and the accessors below return copies of the stored pointers in a new vector. Changing a
// record through one shows in the output, while adding to or removing from the vector does not.
std::vector<AttachmentPtr> LMOutput::attachments() const {
  return payloads_of<AttachmentPtr>(outputs, LMOutputType::kAttachment);
}

std::vector<std::shared_ptr<ToolCall>> LMOutput::tool_calls() const {
  return payloads_of<std::shared_ptr<ToolCall>>(outputs, LMOutputType::kToolCall);
}

std::vector<std::shared_ptr<Thinking>> LMOutput::thinkings() const {
  return payloads_of<std::shared_ptr<Thinking>>(outputs, LMOutputType::kThinking);
}

std::vector<std::shared_ptr<morv_core::Chunk>> LMOutput::citations() const {
  return payloads_of<std::shared_ptr<morv_core::Chunk>>(outputs, LMOutputType::kCitation);
}

std::vector<std::shared_ptr<CodeExecResult>> LMOutput::code_exec_results() const {
  return payloads_of<std::shared_ptr<CodeExecResult>>(outputs, LMOutputType::kCodeExecResult);
}

std::vector<std::shared_ptr<MCPCall>> LMOutput::mcp_calls() const {
  return payloads_of<std::shared_ptr<MCPCall>>(outputs, LMOutputType::kMcpCall);
}

// The item is built before push_back runs, so a rejected payload throws with the list unchanged.
LMOutput& LMOutput::add_output(LMOutputType type, LMOutputData output) {
  outputs.push_back(LMOutputItem::create(type, std::move(output)));
  return *this;
}

// Builds into a separate vector first, so one bad value leaves the output untouched: with a valid
// record followed by a null pointer, the second throws and the first is not added either. An empty
// list adds nothing.
LMOutput& LMOutput::add_output(LMOutputType type, std::vector<LMOutputData> values) {
  std::vector<LMOutputItem> items;
  items.reserve(values.size());
  for (LMOutputData& value : values)
    items.push_back(LMOutputItem::create(type, std::move(value)));
  // Move iterators hand the finished items over without copying their strings and JSON trees.
  outputs.insert(outputs.end(), std::make_move_iterator(items.begin()),
                 std::make_move_iterator(items.end()));
  return *this;
}

// The string converts to the variant's text alternative rather than to JSON, because an exact type
// match beats a conversion.
LMOutput& LMOutput::add_text(std::string text) {
  return add_output(LMOutputType::kText, std::move(text));
}

LMOutput& LMOutput::add_text(std::vector<std::string> texts) {
  return add_output(LMOutputType::kText, as_data(std::move(texts)));
}

LMOutput& LMOutput::add_attachment(AttachmentPtr attachment) {
  return add_output(LMOutputType::kAttachment, std::move(attachment));
}

LMOutput& LMOutput::add_attachment(std::vector<AttachmentPtr> attachments) {
  return add_output(LMOutputType::kAttachment, as_data(std::move(attachments)));
}

LMOutput& LMOutput::add_tool_call(ToolCall tool_call) {
  return add_output(LMOutputType::kToolCall, std::make_shared<ToolCall>(std::move(tool_call)));
}

// Keeps the caller's record instead of copying it, so later changes through either pointer are
// shared. A null pointer makes the item's creation throw.
LMOutput& LMOutput::add_tool_call(std::shared_ptr<ToolCall> tool_call) {
  return add_output(LMOutputType::kToolCall, std::move(tool_call));
}

LMOutput& LMOutput::add_tool_call(std::vector<ToolCall> tool_calls) {
  return add_output(LMOutputType::kToolCall, as_shared_data(std::move(tool_calls)));
}

LMOutput& LMOutput::add_tool_call(std::vector<std::shared_ptr<ToolCall>> tool_calls) {
  return add_output(LMOutputType::kToolCall, as_data(std::move(tool_calls)));
}

// Only the outermost array is spread. [{"a":1},{"b":2}] adds two items, [] adds none, and
// [{"a":1},5] throws without adding any, since 5 is not an object. A nested array is rejected in
// the same way.
LMOutput& LMOutput::add_structured(Json structured) {
  if (!structured.is_array())
    return add_output(LMOutputType::kStructured, std::move(structured));
  std::vector<LMOutputData> values;
  for (Json& element : structured)
    values.emplace_back(std::move(element));
  return add_output(LMOutputType::kStructured, std::move(values));
}

LMOutput& LMOutput::add_structured(std::shared_ptr<Record> structured) {
  return add_output(LMOutputType::kStructured, std::move(structured));
}

LMOutput& LMOutput::add_structured(std::vector<std::shared_ptr<Record>> structured) {
  return add_output(LMOutputType::kStructured, as_data(std::move(structured)));
}

LMOutput& LMOutput::add_thinking(Thinking thinking) {
  return add_output(LMOutputType::kThinking, std::make_shared<Thinking>(std::move(thinking)));
}

LMOutput& LMOutput::add_thinking(std::shared_ptr<Thinking> thinking) {
  return add_output(LMOutputType::kThinking, std::move(thinking));
}

LMOutput& LMOutput::add_thinking(std::vector<Thinking> thinkings) {
  return add_output(LMOutputType::kThinking, as_shared_data(std::move(thinkings)));
}

LMOutput& LMOutput::add_citation(morv_core::Chunk citation) {
  return add_output(LMOutputType::kCitation,
                    std::make_shared<morv_core::Chunk>(std::move(citation)));
}

LMOutput& LMOutput::add_citation(std::shared_ptr<morv_core::Chunk> citation) {
  return add_output(LMOutputType::kCitation, std::move(citation));
}

LMOutput& LMOutput::add_citation(std::vector<morv_core::Chunk> citations) {
  return add_output(LMOutputType::kCitation, as_shared_data(std::move(citations)));
}

// The record moves into a new shared object, so a caller who wants to fill it in later must fetch
// the pointer through code_exec_results or use the pointer overload.
LMOutput& LMOutput::add_code_exec_result(CodeExecResult code_exec_result) {
  return add_output(LMOutputType::kCodeExecResult,
                    std::make_shared<CodeExecResult>(std::move(code_exec_result)));
}

LMOutput& LMOutput::add_code_exec_result(std::shared_ptr<CodeExecResult> code_exec_result) {
  return add_output(LMOutputType::kCodeExecResult, std::move(code_exec_result));
}

LMOutput& LMOutput::add_code_exec_result(
    std::vector<std::shared_ptr<CodeExecResult>> code_exec_results) {
  return add_output(LMOutputType::kCodeExecResult, as_data(std::move(code_exec_results)));
}

LMOutput& LMOutput::add_mcp_call(MCPCall mcp_call) {
  return add_output(LMOutputType::kMcpCall, std::make_shared<MCPCall>(std::move(mcp_call)));
}

LMOutput& LMOutput::add_mcp_call(std::shared_ptr<MCPCall> mcp_call) {
  return add_output(LMOutputType::kMcpCall, std::move(mcp_call));
}

LMOutput& LMOutput::add_mcp_call(std::vector<MCPCall> mcp_calls) {
  return add_output(LMOutputType::kMcpCall, as_shared_data(std::move(mcp_calls)));
}

// Collects the parts that are set, then joins them, so separators stay right whichever parts are
// missing. Items are indented by eight spaces and entries by four.
std::string LMOutput::repr() const {
  std::vector<std::string> entries;
  if (!outputs.empty()) {
    std::string entry = "outputs=[\n        ";
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      if (i > 0)
        entry += ",\n        ";
      entry += outputs[i].str();
    }
    entry += "\n    ]";
    entries.push_back(std::move(entry));
  }
  if (token_usage)
    entries.push_back("token_usage=" + token_usage->str());
  // A duration of 0.0 is left out just like an absent one, although to_json still tells the two
  // apart.
  if (duration && *duration != 0.0) {
    entries.push_back("duration=" + morv_core::py_float_repr(*duration));
  }
  if (!finish_details.empty())
    entries.push_back("finish_details=" + morv_core::py_str(finish_details));
  if (!metadata.empty())
    entries.push_back("metadata=" + morv_core::get_value_repr(metadata));
  // Returns early so that an output with nothing to show prints on one line instead of as an empty
  // indented block.
  if (entries.empty())
    return "LMOutput()";
  std::string text = "LMOutput(\n    ";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0)
      text += ",\n    ";
    text += entries[i];
  }
  return text + "\n)";
}

}  // namespace morv_inference::schema
