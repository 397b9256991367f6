// The result of one language-model call.
//
// `LMOutput` keeps everything the model produced in one ordered list of typed
// items (text, structured output, attachments, tool calls, thinking, citations,
// code-execution results, MCP calls), with the call's token usage, duration,
// finish details and metadata. Accessors filter the items by kind; builders
// append by kind, take one value or a list, add all or nothing, and return the
// output so calls chain:
//
//   LMOutput output;
//   output.add_thinking(thinking).add_text("Hello").add_tool_call(call);
//   output.text();        // "Hello"
//   output.tool_calls();  // {the call}
//
// Items hold records by shared ownership: an item is the very record that was
// added, so a code-execution result can be filled in after it was placed, and
// every accessor hands back the stored objects.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morv_core/chunk.hpp"
#include "morv_core/json.hpp"
#include "morv_inference/schema/code_exec_result.hpp"
#include "morv_inference/schema/enums.hpp"
#include "morv_inference/schema/mcp.hpp"
#include "morv_inference/schema/record.hpp"
#include "morv_inference/schema/thinking.hpp"
#include "morv_inference/schema/token_usage.hpp"
#include "morv_inference/schema/tool_call.hpp"
#include "morv_inference/schema/type_alias.hpp"

namespace morv_inference::schema {

// What an item may carry, in this order: text; a structured output as a JSON
// object; a caller's record; an attachment; a tool call; thinking; a citation;
// a code-execution result; an MCP call. Pointers must not be null.
using LMOutputData = std::variant<std::string, morv_core::Json, std::shared_ptr<Record>,
                                  AttachmentPtr, std::shared_ptr<ToolCall>,
                                  std::shared_ptr<Thinking>, std::shared_ptr<morv_core::Chunk>,
                                  std::shared_ptr<CodeExecResult>, std::shared_ptr<MCPCall>>;

// The representation of a payload inside a printed form.
std::string output_data_repr(const LMOutputData& data);
morv_core::Json output_data_to_json(const LMOutputData& data);

struct LMOutputItem {
  // An `LMOutputType` value ("text", "tool_call", ...); not restricted.
  std::string type;
  LMOutputData output;

  // Throws `ValidationError` for a null pointer or a JSON payload that is not
  // an object.
  static LMOutputItem create(std::string type, LMOutputData output);
  static LMOutputItem create(LMOutputType type, LMOutputData output);
  // A text payload; spares callers the text-or-JSON ambiguity of a literal.
  static LMOutputItem create(std::string type, std::string text) {
    return create(std::move(type), LMOutputData(std::move(text)));
  }
  // Reads "output" by the kind that "type" names; for other types a text stays
  // text and an object becomes a structured payload.
  static LMOutputItem from_json(const morv_core::Json& data);
  morv_core::Json to_json() const;
  // "LMOutputItem(type='text', output='Hello')"; also the display text.
  std::string repr() const;
  std::string str() const { return repr(); }

  friend std::ostream& operator<<(std::ostream& out, const LMOutputItem& item) {
    return out << item.repr();
  }
};

struct LMOutput {
  std::vector<LMOutputItem> outputs;
  std::optional<TokenUsage> token_usage;
  // Seconds.
  std::optional<double> duration;
  morv_core::Json finish_details = morv_core::Json::object();
  morv_core::Json metadata = morv_core::Json::object();

  // Throws `ValidationError` for an invalid item or usage, or finish details or
  // metadata that are not JSON objects.
  static LMOutput create(std::vector<LMOutputItem> outputs = {},
                         std::optional<TokenUsage> token_usage = std::nullopt,
                         std::optional<double> duration = std::nullopt,
                         morv_core::Json finish_details = morv_core::Json::object(),
                         morv_core::Json metadata = morv_core::Json::object());
  static LMOutput from_json(const morv_core::Json& data);
  morv_core::Json to_json() const;

  // First of a kind. `text` is "" without a text item; a text item holding
  // another payload gives that payload's display text.
  std::string text() const;
  std::optional<LMOutputData> structured_output() const;

  // All of a kind, in item order. Items whose payload is not of the accessor's
  // type (possible only through `add_output` or direct edits) are skipped,
  // except by `texts` and `structured_outputs`, which take every payload.
  std::vector<std::string> texts() const;
  std::vector<LMOutputData> structured_outputs() const;
  std::vector<AttachmentPtr> attachments() const;
  std::vector<std::shared_ptr<ToolCall>> tool_calls() const;
  std::vector<std::shared_ptr<Thinking>> thinkings() const;
  std::vector<std::shared_ptr<morv_core::Chunk>> citations() const;
  std::vector<std::shared_ptr<CodeExecResult>> code_exec_results() const;
  std::vector<std::shared_ptr<MCPCall>> mcp_calls() const;

  // Builders. Records given by value are placed in new shared records; records
  // given by pointer are held as they are.
  LMOutput& add_text(std::string text);
  LMOutput& add_text(std::vector<std::string> texts);
  LMOutput& add_text(std::initializer_list<std::string> texts) {
    return add_text(std::vector<std::string>(texts));
  }
  LMOutput& add_attachment(AttachmentPtr attachment);
  LMOutput& add_attachment(std::vector<AttachmentPtr> attachments);
  LMOutput& add_tool_call(ToolCall tool_call);
  LMOutput& add_tool_call(std::shared_ptr<ToolCall> tool_call);
  LMOutput& add_tool_call(std::vector<ToolCall> tool_calls);
  LMOutput& add_tool_call(std::vector<std::shared_ptr<ToolCall>> tool_calls);
  // A JSON array adds one item per element; each element must be an object.
  LMOutput& add_structured(morv_core::Json structured);
  LMOutput& add_structured(std::shared_ptr<Record> structured);
  LMOutput& add_structured(std::vector<std::shared_ptr<Record>> structured);
  LMOutput& add_thinking(Thinking thinking);
  LMOutput& add_thinking(std::shared_ptr<Thinking> thinking);
  LMOutput& add_thinking(std::vector<Thinking> thinkings);
  LMOutput& add_citation(morv_core::Chunk citation);
  LMOutput& add_citation(std::shared_ptr<morv_core::Chunk> citation);
  LMOutput& add_citation(std::vector<morv_core::Chunk> citations);
  LMOutput& add_code_exec_result(CodeExecResult code_exec_result);
  LMOutput& add_code_exec_result(std::shared_ptr<CodeExecResult> code_exec_result);
  LMOutput& add_code_exec_result(std::vector<std::shared_ptr<CodeExecResult>> code_exec_results);
  LMOutput& add_mcp_call(MCPCall mcp_call);
  LMOutput& add_mcp_call(std::shared_ptr<MCPCall> mcp_call);
  LMOutput& add_mcp_call(std::vector<MCPCall> mcp_calls);

  // Behind every builder: one item per value, under `type`, appended in one
  // step only after every item was built. Any payload is accepted under any
  // kind.
  LMOutput& add_output(LMOutputType type, LMOutputData output);
  LMOutput& add_output(LMOutputType type, std::vector<LMOutputData> outputs);

  // The printed form, also the display text:
  //
  //   LMOutput(
  //       outputs=[
  //           LMOutputItem(type='text', output='Hi')
  //       ],
  //       duration=1.5
  //   )
  //
  // Only what is set shows (a token usage whenever present, a duration unless
  // zero, non-empty finish details and metadata); "LMOutput()" when nothing is.
  std::string repr() const;
  std::string str() const { return repr(); }

  friend std::ostream& operator<<(std::ostream& out, const LMOutput& output) {
    return out << output.repr();
  }
};

}  // namespace morv_inference::schema
