#include "morv_inference/schema/lm_output.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/utils.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/record.hpp"
#include "morv_inference/schema/tool_call.hpp"

namespace morv_inference::schema {
namespace {

using morv_core::Json;

class Answer final : public Record {
 public:
  explicit Answer(int value) : value_(value) {}
  std::string class_name() const override { return "Answer"; }
  Json to_json() const override { return Json{{"value", value_}}; }

 private:
  int value_;
};

TEST(LMOutput, EmptyOutput) {
  LMOutput output;
  EXPECT_EQ(output.repr(), "LMOutput()");
  EXPECT_EQ(output.str(), output.repr());
  EXPECT_EQ(output.text(), "");
  EXPECT_FALSE(output.structured_output().has_value());
  EXPECT_TRUE(output.texts().empty());
  EXPECT_TRUE(output.structured_outputs().empty());
  EXPECT_TRUE(output.attachments().empty());
  EXPECT_TRUE(output.tool_calls().empty());
  EXPECT_TRUE(output.thinkings().empty());
  EXPECT_TRUE(output.citations().empty());
  EXPECT_TRUE(output.code_exec_results().empty());
  EXPECT_TRUE(output.mcp_calls().empty());

  LMOutput other;
  output.add_text("x");
  EXPECT_TRUE(other.outputs.empty());
}

struct PrintCase {
  std::string name;
  LMOutput output;
  std::string expected;
};

std::vector<PrintCase> print_cases() {
  std::vector<PrintCase> cases;
  {
    LMOutput output;
    output.add_text("Hi");
    output.duration = 1.5;
    cases.push_back(
        {"text and duration", output,
         "LMOutput(\n    outputs=[\n        LMOutputItem(type='text', output='Hi')\n    "
         "],\n    duration=1.5\n)"});
    output.duration.reset();
    cases.push_back(
        {"text alone", output,
         "LMOutput(\n    outputs=[\n        LMOutputItem(type='text', output='Hi')\n    "
         "]\n)"});
  }
  {
    LMOutput output;
    output.duration = 0.0;
    output.token_usage = TokenUsage::create();
    cases.push_back({"zero duration hidden, zero usage shown", output,
                     "LMOutput(\n    token_usage=TokenUsage(input_tokens=0, output_tokens=0, "
                     "input_token_details=None, output_token_details=None)\n)"});
  }
  {
    LMOutput output;
    output.add_text("line one\nline two")
        .add_tool_call(ToolCall::create("c1", "add", Json{{"a", 1}}));
    output.finish_details = Json{{"reason", "stop"}};
    cases.push_back({"two items and finish details", output,
                     "LMOutput(\n    outputs=[\n        LMOutputItem(type='text', output='line "
                     "one\\nline two'),\n"
                     "        LMOutputItem(type='tool_call', output=ToolCall(id='c1', name='add', "
                     "args={'a': 1}, "
                     "data=None))\n    ],\n    finish_details={'reason': 'stop'}\n)"});
  }
  {
    LMOutput output;
    output.add_structured(Json{{"score", 0.5}}).add_structured(std::make_shared<Answer>(42));
    output.outputs.push_back(LMOutputItem::create("custom", "kept"));
    cases.push_back({"structured payloads and a foreign type", output,
                     "LMOutput(\n    outputs=[\n        LMOutputItem(type='structured', "
                     "output={'score': 0.5}),\n        LMOutputItem(type='structured', "
                     "output=Answer(value=42)),\n        LMOutputItem(type='custom', "
                     "output='kept')\n    ]\n)"});
  }
  {
    LMOutput output;
    output.add_mcp_call(MCPCall::create("m1", "docs", "search"))
        .add_thinking(Thinking{"t", "hmm", "", ""});
    output.token_usage = TokenUsage::from_token_details(10, 5);
    output.duration = 2.0;
    cases.push_back(
        {"every scalar entry", output,
         "LMOutput(\n    outputs=[\n        LMOutputItem(type='mcp_call', output=MCPCall(id='m1', "
         "server_name='docs', tool_name='search', args={}, output=None)),\n        "
         "LMOutputItem(type='thinking', output=Thinking(id='t', thinking='hmm', type='', "
         "data=''))\n    ],\n    token_usage=TokenUsage(input_tokens=10, output_tokens=5, "
         "input_token_details=InputTokenDetails(cache_write_tokens=0, cached_tokens=0, "
         "uncached_tokens=10), output_token_details=OutputTokenDetails(thinking_tokens=0, "
         "response_tokens=5)),\n    duration=2.0\n)"});
  }
  return cases;
}

TEST(LMOutput, PrintedForms) {
  for (const PrintCase& c : print_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.output.repr(), c.expected);
    EXPECT_EQ(c.output.str(), c.expected);
  }
}

TEST(LMOutput, MetadataPrintsItsValueRepresentationLast) {
  LMOutput output;
  output.metadata = Json{{"request_id", "r-1"}};
  EXPECT_EQ(output.repr(),
            "LMOutput(\n    metadata=" + morv_core::get_value_repr(output.metadata) + "\n)");
}

TEST(LMOutput, AccessorsFilterByKindInOrder) {
  LMOutput output;
  output.add_text("A").add_tool_call(ToolCall::create("c", "f", Json::object())).add_text("B");
  EXPECT_EQ(output.texts(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(output.text(), "A");
  ASSERT_EQ(output.tool_calls().size(), 1u);
  EXPECT_EQ(output.tool_calls()[0]->name, "f");

  output.outputs.push_back(LMOutputItem::create("other", "ignored"));
  EXPECT_EQ(output.texts().size(), 2u);
  EXPECT_EQ(output.outputs.size(), 4u);
}

TEST(LMOutput, BuildersTakeListsAndAddAllOrNothing) {
  LMOutput output;
  LMOutput& same = output.add_text(std::vector<std::string>{"one", "two"});
  EXPECT_EQ(&same, &output);
  EXPECT_EQ(output.texts(), (std::vector<std::string>{"one", "two"}));
  output.add_text(std::vector<std::string>{});
  EXPECT_EQ(output.outputs.size(), 2u);

  EXPECT_THROW(output.add_attachment(std::vector<AttachmentPtr>{
                   std::make_shared<attachment::UploadedAttachment>("f", "openai"), nullptr}),
               ValidationError);
  EXPECT_THROW(output.add_structured(Json::array({Json{{"ok", 1}}, 5})), ValidationError);
  EXPECT_THROW(output.add_structured(Json(5)), ValidationError);
  EXPECT_EQ(output.outputs.size(), 2u);

  // Any payload is accepted under any kind.
  output.add_output(LMOutputType::kText, Json{{"k", "v"}});
  EXPECT_EQ(output.outputs.back().type, "text");
  EXPECT_EQ(output.texts().back(), "{'k': 'v'}");
}

TEST(LMOutput, ItemsHoldTheVeryRecordsGiven) {
  auto result = std::make_shared<CodeExecResult>(CodeExecResult::create("x1", "print(1)"));
  LMOutput output;
  output.add_code_exec_result(result);
  result->output.emplace_back("1\n");
  ASSERT_EQ(output.code_exec_results().size(), 1u);
  EXPECT_EQ(output.code_exec_results()[0].get(), result.get());
  EXPECT_NE(output.repr().find("output=['1\\n']"), std::string::npos);

  auto upload = std::make_shared<attachment::UploadedAttachment>("file-9", "openai");
  output.add_attachment(upload);
  EXPECT_EQ(output.attachments().at(0).get(), upload.get());
}

TEST(LMOutput, StructuredOutputIsFirstOfKind) {
  LMOutput output;
  output.add_structured(Json::array({Json{{"n", 1}}, Json{{"n", 2}}}));
  ASSERT_TRUE(output.structured_output().has_value());
  EXPECT_EQ(std::get<Json>(*output.structured_output()), (Json{{"n", 1}}));
  EXPECT_EQ(output.structured_outputs().size(), 2u);
}

TEST(LMOutput, JsonRoundTrip) {
  LMOutput output;
  output.add_text("hi")
      .add_structured(Json{{"a", 1}})
      .add_tool_call(ToolCall::create("c", "f", Json{{"x", 2}}))
      .add_thinking(Thinking{"t", "why", "", ""})
      .add_citation(morv_core::Chunk(Json("quote"), Json{{"url", "u"}}, 0.5, "chunk-1"))
      .add_code_exec_result(CodeExecResult::create("e", "1+1", {std::string("2")}))
      .add_mcp_call(MCPCall::create("m", "s", "t", Json{{"q", "x"}}, "out"));
  output.token_usage = TokenUsage::create(3, 4);
  output.duration = 0.25;
  output.finish_details = Json{{"reason", "stop"}};
  Json dumped = output.to_json();
  EXPECT_EQ(dumped.begin().key(), "outputs");
  LMOutput loaded = LMOutput::from_json(dumped);
  EXPECT_EQ(loaded.to_json(), dumped);
  EXPECT_EQ(loaded.repr(), output.repr());
  EXPECT_EQ(loaded.citations().at(0)->id(), "chunk-1");

  EXPECT_THROW(LMOutput::from_json(Json{{"duration", "long"}}), ValidationError);
  EXPECT_THROW(LMOutput::from_json(Json{{"outputs", Json::array({Json{{"type", "text"}}})}}),
               ValidationError);
  EXPECT_THROW(LMOutput::from_json(Json{{"finish_details", Json::array()}}), ValidationError);
}

// A document whose `key` holds arrays nested `depth` deep, built by the JSON
// library's iterative parser: copying such a value would itself recurse.
Json nested_under(const std::string& prefix, std::size_t depth, const std::string& suffix) {
  return Json::parse(prefix + std::string(depth, '[') + std::string(depth, ']') + suffix);
}

TEST(LMOutput, DeeplyNestedJsonIsRefusedBeforeAnythingCopiesIt) {
  constexpr std::size_t kDeep = 60'000;
  EXPECT_THROW(LMOutput::from_json(nested_under(R"({"finish_details": {"reason": )", kDeep, "}}")),
               morv_core::RecursionError);
  EXPECT_THROW(LMOutput::from_json(nested_under(
                   R"({"outputs": [{"type": "structured", "output": {"a": )", kDeep, "}}]}")),
               morv_core::RecursionError);
  EXPECT_THROW(
      ToolCall::from_json(nested_under(R"({"id": "c", "name": "f", "args": {"a": )", kDeep, "}}")),
      morv_core::RecursionError);
  EXPECT_THROW(
      LMOutput::create({}, std::nullopt, std::nullopt, nested_under(R"({"reason": )", kDeep, "}")),
      morv_core::RecursionError);
  EXPECT_THROW(LMOutput::create({}, std::nullopt, std::nullopt, Json::object(),
                                nested_under(R"({"m": )", kDeep, "}")),
               morv_core::RecursionError);
  EXPECT_THROW(
      LMOutputItem::create(LMOutputType::kStructured, nested_under(R"({"a": )", kDeep, "}")),
      morv_core::RecursionError);
  EXPECT_THROW(ToolCall::create("c", "f", nested_under(R"({"a": )", kDeep, "}")),
               morv_core::RecursionError);
  // Nesting within the limit is kept as it is.
  const Json fine = nested_under(R"({"reason": )", 100, "}");
  EXPECT_EQ(LMOutput::from_json(Json{{"finish_details", fine}}).finish_details, fine);
}

TEST(LMOutput, AddTextTakesABraceListOfTexts) {
  LMOutput output;
  output.add_text({"A", "B"}).add_text({"C"});
  EXPECT_EQ(output.texts(), (std::vector<std::string>{"A", "B", "C"}));
}

}  // namespace
}  // namespace morv_inference::schema

namespace {

// A stored output nested far past any real one is refused before it is
// copied; copying it would overflow the stack.
TEST(LMOutput, FromJsonRefusesFinishDetailsNestedTooDeep) {
  morv_core::Json deep = 1;
  for (int level = 0; level < 60000; ++level) {
    morv_core::Json wrapper = morv_core::Json::object();
    wrapper["next"] = std::move(deep);
    deep = std::move(wrapper);
  }
  morv_core::Json data = morv_inference::schema::LMOutput().to_json();
  data["finish_details"] = std::move(deep);
  EXPECT_THROW(morv_inference::schema::LMOutput::from_json(data), morv_core::RecursionError);
}

}  // namespace
