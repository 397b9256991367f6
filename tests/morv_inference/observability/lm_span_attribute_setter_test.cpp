/*
 * Checks what the setter writes on a span for model input, output, token usage and response
 * metadata, and what it leaves out. A case builds a trace context from a content config and an
 * optional system text, passes a setter call to record_span, and compares the recorded attribute
 * with exact JSON. Key order, spacing and skipped parts are therefore all pinned by the expected
 * strings. Where content cannot be written, a LogCapture opened before the call shows whether one
 * entry was skipped with a warning or the whole attribute was dropped with an error.
 */
#include "morv_inference/observability/lm_span_attribute_setter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morv_core/logger_manager.hpp"
#include "morv_inference/observability/tracing.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "span_test_support.hpp"

namespace morv_inference::observability {
namespace {

using morv_core::Json;
using morv_core::LogLevel;
using schema::LMOutput;
using schema::Message;
using schema::MessageContent;

// Holds the setter under test, with its own named logger. The setter is reused for several spans
// within one test, so the cases also rely on it carrying nothing over from one call to the next.
class SetterTest : public ::testing::Test {
 protected:
  LMSpanAttributeSetter setter_{morv_core::LoggerManager().get_logger("test.setter")};

  // The trace attributes are left as an empty object because these tests look at content alone.
  // Leaving out the system text means the provider request had none taken out of its messages.
  static LMTraceContext context(LMTraceContentConfig config,
                                std::optional<std::string> system = std::nullopt) {
    return LMTraceContext::create(Json::object(), std::move(config), std::move(system));
  }
};

// Turns the content switches on and leaves max_attribute_bytes at its default. Tests that need a
// smaller limit or one switch off change their own copy, since the config is returned by value.
LMTraceContentConfig all_on() {
  LMTraceContentConfig config;
  config.system_instructions = config.tool_definitions = true;
  config.input_text = config.input_tool_calls = config.input_tool_results =
      config.input_attachments = true;
  config.output_text = config.output_structured = config.output_thinking =
      config.output_tool_calls = config.output_attachments = config.output_citations =
          config.output_code_exec_results = config.output_mcp_calls = true;
  return config;
}

// The fixed file name "f" and the empty last argument appear in none of the expected JSON, so a
// test passes just the bytes and the MIME type, the two values that decide the written part.
schema::AttachmentPtr attachment(std::string bytes, std::string mime) {
  return std::make_shared<schema::attachment::Attachment>(std::move(bytes), "f", std::move(mime),
                                                          "");
}

TEST_F(SetterTest, SystemInstructionsOnlyWhenTheProviderTookTheSystemMessageOut) {
  const auto ctx = context(all_on(), "Sei kurz und höflich.");
  const std::vector<Message> sent = {Message::user(std::string("Hi"))};
  // The context holds a system text and the sent messages have no system message, which is the one
  // combination that writes the attribute. The umlaut must come out as plain UTF-8, not as an
  // escape.
  auto span = record_span([&](auto& s) { setter_.set_system_instructions(s, ctx, sent); });
  EXPECT_EQ(string_attribute(span, SpanAttribute::SYSTEM_INSTRUCTIONS),
            R"([{"type":"text","content":"Sei kurz und höflich."}])");

  // The system message stands second here, so the check has to look past the first message. Its
  // text differs from anything in the context: the role alone suppresses the attribute.
  const std::vector<Message> still = {Message::user(std::string("Hi")),
                                      Message::system(std::string("x"))};
  span = record_span([&](auto& s) { setter_.set_system_instructions(s, ctx, still); });
  EXPECT_EQ(string_attribute(span, SpanAttribute::SYSTEM_INSTRUCTIONS), "<absent>");

  LMTraceContentConfig off = all_on();
  off.system_instructions = false;
  // Two more ways to get no attribute from the same messages: the switch is off although a text
  // exists, or the switch is on and the text is empty rather than missing.
  for (const auto& quiet : {context(off, "S"), context(all_on(), "")}) {
    span = record_span([&](auto& s) { setter_.set_system_instructions(s, quiet, sent); });
    EXPECT_EQ(string_attribute(span, SpanAttribute::SYSTEM_INSTRUCTIONS), "<absent>");
  }
}

// The expected JSON has 35 characters but 37 bytes, because ü and ß take two bytes each. At a
// limit of 37 it is written whole. At 36 it is dropped, although a count of characters would still
// let it through, and no shortened text is left on the span.
TEST_F(SetterTest, ByteLimitCountsUtf8BytesAndNeverTruncates) {
  const std::string expected = R"([{"type":"text","content":"Grüße"}])";
  const std::vector<Message> sent = {};
  for (const std::int64_t limit : {static_cast<std::int64_t>(expected.size()),
                                   static_cast<std::int64_t>(expected.size()) - 1}) {
    LMTraceContentConfig config = all_on();
    config.max_attribute_bytes = limit;
    const auto ctx = context(config, "Grüße");
    // The capture is created inside the loop so that the count below covers one limit and does not
    // add up over both.
    morv_core::LogCapture capture;
    auto span = record_span([&](auto& s) { setter_.set_system_instructions(s, ctx, sent); });
    const bool fits = limit == static_cast<std::int64_t>(expected.size());
    EXPECT_EQ(string_attribute(span, SpanAttribute::SYSTEM_INSTRUCTIONS),
              fits ? expected : "<absent>");
    // Going over the limit does not throw out of the setter. It leaves one error entry naming the
    // attribute, and the traced call goes on.
    EXPECT_EQ(capture.count(LogLevel::kError,
                            "Failed to serialize optional LM trace content for "
                            "gen_ai.system_instructions."),
              fits ? 0u : 1u);
  }
  // Called directly, the serializer reports the problem to its caller: with a limit of 0 it throws
  // ValueError, where the setter path above logs.
  EXPECT_THROW(LMSpanAttributeSetter::serialize_json(Json("x"), 0), morv_core::ValueError);
}

TEST_F(SetterTest, ToolDefinitions) {
  // A missing description and an empty one are told apart. This tool has none, so the key is left
  // out, while the next one has "" and keeps "description":"" in its definition.
  const morv_core::Tool search = morv_core::Tool::from_sync(
      "search_docs", std::nullopt, Json{{"type", "object"}}, [](const Json&) { return Json(); });
  const morv_core::Tool described = morv_core::Tool::from_sync("add", "", Json{{"type", "object"}},
                                                               [](const Json&) { return Json(); });
  // Neither the URL nor the server label may reach the span. The expected entry carries the
  // generic "mcp_server" as both type and name.
  const auto mcp = schema::NativeTool::mcp_server("https://mcp.example/sse", "secret-server");
  const auto web = schema::NativeTool::web_search();
  const auto ctx = context(all_on());
  auto span = record_span([&](auto& s) {
    setter_.set_tool_definitions(s, ctx, {search, described}, {mcp, web});
  });
  EXPECT_EQ(
      string_attribute(span, SpanAttribute::TOOL_DEFINITIONS),
      R"([{"type":"function","name":"search_docs","parameters":{"type":"object"}},)"
      R"({"type":"function","name":"add","parameters":{"type":"object"},"description":""},)"
      R"({"type":"mcp_server","name":"mcp_server"},{"type":"web_search","name":"web_search"}])");

  // A definition over the limit alone is skipped with a warning; two that fit
  // alone but not together lose the whole attribute.
  LMTraceContentConfig small = all_on();
  // The search_docs definition takes 71 bytes, so it fails the limit of 50 by itself. A web_search
  // definition takes 41 and passes, but two of them with the comma and the brackets make 85, so
  // the finished array fails as well.
  small.max_attribute_bytes = 50;
  morv_core::LogCapture capture;
  span = record_span([&](auto& s) {
    setter_.set_tool_definitions(s, context(small), {search}, {web, web});
  });
  // The two stages leave different traces: the single definition gives a warning with its name and
  // the reason, the whole array an error with the attribute name.
  EXPECT_EQ(capture.count(LogLevel::kWarning,
                          "Skipping tool definition 'search_docs': Serialized trace content "
                          "exceeds the configured attribute size limit."),
            1u);
  EXPECT_EQ(capture.count(LogLevel::kError, "gen_ai.tool.definitions."), 1u);
  EXPECT_EQ(string_attribute(span, SpanAttribute::TOOL_DEFINITIONS), "<absent>");

  // Entries that are not tools yet are skipped by label "tool".
  span = record_span([&](auto& s) {
    // The string "web_search" is not resolved to the native tool of that name. The real tool after
    // it is still written, so one unusable entry does not cost the others. The capture from above
    // is still open, and the label 'tool' keeps this warning apart from the earlier one.
    setter_.set_tool_definitions(s, ctx,
                                 std::vector<schema::LMTool>{std::string("web_search"), web});
  });
  EXPECT_TRUE(capture.contains(LogLevel::kWarning, "Skipping tool definition 'tool': "));
  EXPECT_EQ(string_attribute(span, SpanAttribute::TOOL_DEFINITIONS),
            R"([{"type":"web_search","name":"web_search"}])");
}

// Input tool calls stay off here, so the assistant message has no part left and disappears instead
// of leaving an empty entry. The last user message is split by role: its tool result becomes a
// "tool" message placed before the "user" message with the text, although the text came first. The
// four image bytes 89 50 4E 47 become the base64 text iVBORw==.
TEST_F(SetterTest, InputMessagesWorkedExample) {
  LMTraceContentConfig config;
  config.input_text = config.input_tool_results = config.input_attachments = true;
  const auto call = schema::ToolCall::create("call_1", "lookup", Json{{"q", "x"}});
  const std::vector<Message> messages = {
      Message::user({std::string("What is this?"), attachment("\x89PNG", "image/png")}),
      Message::assistant(call),
      Message::user({std::string("Here"), schema::ToolResult::create("call_1", "42")}),
  };
  auto span =
      record_span([&](auto& s) { setter_.set_input_content(s, context(config), messages); });
  EXPECT_EQ(
      string_attribute(span, SpanAttribute::INPUT_MESSAGES),
      R"([{"role":"user","parts":[{"type":"text","content":"What is this?"},)"
      R"({"type":"blob","content":"iVBORw==","modality":"image","mime_type":"image/png"}]},)"
      R"({"role":"tool","parts":[{"type":"tool_call_response","id":"call_1","response":"42"}]},)"
      R"({"role":"user","parts":[{"type":"text","content":"Here"}]}])");
}

TEST_F(SetterTest, InputEdgeCases) {
  // The system text "S" is the same as the message text below, which is what triggers the repeat
  // rule.
  const auto ctx = context(all_on(), "S");
  // A lone user message repeating the system text is not written.
  auto span = record_span(
      [&](auto& s) { setter_.set_input_content(s, ctx, {Message::user(std::string("S"))}); });
  EXPECT_EQ(string_attribute(span, SpanAttribute::INPUT_MESSAGES), "<absent>");
  // The same text under the system role is written, so the rule above depends on the role and not
  // on the text alone.
  span = record_span(
      [&](auto& s) { setter_.set_input_content(s, ctx, {Message::system(std::string("S"))}); });
  EXPECT_EQ(string_attribute(span, SpanAttribute::INPUT_MESSAGES),
            R"([{"role":"system","parts":[{"type":"text","content":"S"}]}])");

  // Attachment kinds and modalities.
  auto uploaded = std::make_shared<schema::attachment::UploadedAttachment>("file-1", "openai");
  // The part is written from the file id. The URL set here must not show up, and neither does the
  // provider name.
  uploaded->url = "https://ignored";
  // The modality comes from a case-sensitive look at the part before the slash. "IMAGE/png"
  // therefore falls back to "document", while "image" without a slash still counts as an image. An
  // empty MIME type gives "document" too and drops the mime_type key.
  const std::vector<MessageContent> contents = {uploaded, attachment("a", "IMAGE/png"),
                                                attachment("a", "image"), attachment("a", "")};
  span = record_span(
      [&](auto& s) { setter_.set_input_content(s, context(all_on()), {Message::user(contents)}); });
  EXPECT_EQ(string_attribute(span, SpanAttribute::INPUT_MESSAGES),
            R"([{"role":"user","parts":[{"type":"file","file_id":"file-1","modality":"document"},)"
            R"({"type":"blob","content":"YQ==","modality":"document","mime_type":"IMAGE/png"},)"
            R"({"type":"blob","content":"YQ==","modality":"image","mime_type":"image"},)"
            R"({"type":"blob","content":"YQ==","modality":"document"}]}])");

  // A part that cannot be written is skipped and named by its class.
  morv_core::LogCapture capture;
  // The byte 0xff cannot occur in valid UTF-8, so these arguments cannot be turned into JSON. The
  // text part in the same message must survive.
  const auto bad = schema::ToolCall::create("c", "n", Json{{"raw", "\xff"}});
  span = record_span([&](auto& s) {
    setter_.set_input_content(s, context(all_on()), {Message::assistant({std::string("ok"), bad})});
  });
  EXPECT_TRUE(capture.contains(LogLevel::kWarning, "Skipping input part 'ToolCall': "));
  EXPECT_EQ(string_attribute(span, SpanAttribute::INPUT_MESSAGES),
            R"([{"role":"assistant","parts":[{"type":"text","content":"ok"}]}])");

  // All input switches off: nothing, even with content.
  span = record_span([&](auto& s) {
    // A default config has its switches off, so the attribute is absent rather than an empty
    // array.
    setter_.set_input_content(s, context(LMTraceContentConfig{}),
                              {Message::user(std::string("x"))});
  });
  EXPECT_EQ(string_attribute(span, SpanAttribute::INPUT_MESSAGES), "<absent>");
}

TEST_F(SetterTest, OutputMessage) {
  LMTraceContentConfig config;
  // Thinking stays off, so the thinking added below must vanish without a gap in the parts. The
  // output has no finish details, and its tool call makes the finish reason "tool_call".
  config.output_text = config.output_tool_calls = true;
  LMOutput output;
  output.add_thinking(schema::Thinking{"", "hmm", "", ""});
  output.add_text("Let me check.");
  output.add_tool_call(schema::ToolCall::create("c1", "lookup", Json{{"q", "ü"}}));
  auto span = record_span([&](auto& s) { setter_.set_output_content(s, context(config), output); });
  EXPECT_EQ(string_attribute(span, SpanAttribute::OUTPUT_MESSAGES),
            R"([{"role":"assistant","parts":[{"type":"text","content":"Let me check."},)"
            R"({"type":"tool_call","id":"c1","name":"lookup","arguments":{"q":"ü"}}],)"
            R"("finish_reason":"tool_call"}])");

  LMOutput rich;
  // An attachment among the outputs is replaced by the marker "<attachment>" in its place. Its
  // bytes stay off the span and the order of the other outputs is kept.
  auto result = schema::CodeExecResult::create(
      "x1", "print(1)", {std::string("1"), attachment("p", "image/png"), std::string("2")});
  rich.add_code_exec_result(result);
  // No result was given for this call, and it is written as "output":null rather than left out.
  rich.add_mcp_call(schema::MCPCall::create("m1", "srv", "tool", Json{{"a", 1}}));
  rich.add_thinking(schema::Thinking{"", "deep", "", ""});
  // The empty finish_reason counts as not given, so the value is taken from stop_reason.
  rich.finish_details = Json{{"finish_reason", ""}, {"stop_reason", "max_tokens"}};
  span = record_span([&](auto& s) { setter_.set_output_content(s, context(all_on()), rich); });
  // The raw strings need the j delimiter because the code text print(1) is followed by a quote,
  // and that pair of characters would end a plain raw string early.
  EXPECT_EQ(
      string_attribute(span, SpanAttribute::OUTPUT_MESSAGES),
      R"j([{"role":"assistant","parts":[{"type":"code_exec_result","id":"x1","code":"print(1)",)j"
      R"j("output":["1","<attachment>","2"]},{"id":"m1","server_name":"srv","tool_name":"tool",)j"
      R"j("args":{"a":1},"output":null,"type":"mcp_call"},{"type":"reasoning","content":"deep"}],)j"
      R"j("finish_reason":"max_tokens"}])j");

  // With the switches off, the finish reason alone is not enough to write a message.
  span = record_span(
      [&](auto& s) { setter_.set_output_content(s, context(LMTraceContentConfig{}), rich); });
  EXPECT_EQ(string_attribute(span, SpanAttribute::OUTPUT_MESSAGES), "<absent>");
}

TEST_F(SetterTest, FinishReason) {
  struct Case {
    Json details;
    bool tool_call;
    std::string expected;
  };
  // A usable text in the finish details wins, even over a tool call, and keeps its spelling:
  // MAX_TOKENS stays in capitals. Empty text and values that are not strings are passed over, so
  // the number 3 gives way to "refusal". With nothing usable, a tool call yields "tool_call" and
  // its absence "stop".
  const std::vector<Case> cases = {
      {Json{{"finish_reason", ""}, {"stop_reason", "max_tokens"}}, false, "max_tokens"},
      {Json{{"finish_reason", "MAX_TOKENS"}}, true, "MAX_TOKENS"},
      {Json::object(), true, "tool_call"},
      {Json::object(), false, "stop"},
      {Json{{"finish_reason", 3}, {"reason", "refusal"}}, false, "refusal"},
  };
  for (const Case& c : cases) {
    LMOutput output;
    output.finish_details = c.details;
    if (c.tool_call) {
      output.add_tool_call(schema::ToolCall::create("1", "f", Json::object()));
    }
    EXPECT_EQ(LMSpanAttributeSetter::resolve_finish_reason(output), c.expected) << c.details;
  }
}

// Flattens a span to "key=value;" pairs in the order they were recorded. One comparison then
// covers names, values, order and the absence of further attributes.
std::string usage_attributes(const platform::otel::SpanData& span) {
  std::string out;
  for (const auto& attribute : span.attributes) {
    out += attribute.key + "=";
    std::visit(
        [&](const auto& value) {
          // Strings are added as they are, because dumping them as JSON would put quotes around
          // them. The other types go through Json, which gives 0 for a number and false for a
          // bool.
          if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
            out += value;
          } else {
            out += Json(value).dump();
          }
        },
        attribute.value);
    out += ";";
  }
  return out;
}

TEST_F(SetterTest, UsageRules) {
  using schema::InputTokenDetails;
  using schema::OutputTokenDetails;
  using schema::TokenUsage;
  struct Case {
    Json metadata;
    std::optional<TokenUsage> usage;
    std::string expected;
  };
  // An invalid status suppresses the counts even when usage is present, as with the 1 and 2 in the
  // first row, and an empty reason is left out. Without that status, zero counts are still
  // written, while missing usage writes nothing. The status "valid" itself is not recorded.
  const std::vector<Case> cases = {
      {Json{{"morv.usage.status", "invalid"}, {"morv.usage.invalid_reason", "bad counts"}},
       TokenUsage::create(1, 2), "morv.usage.status=invalid;morv.usage.invalid_reason=bad counts;"},
      {Json{{"morv.usage.status", "invalid"}, {"morv.usage.invalid_reason", ""}}, std::nullopt,
       "morv.usage.status=invalid;"},
      {Json::object(), std::nullopt, ""},
      {Json::object(), TokenUsage::create(0, 0),
       "gen_ai.usage.input_tokens=0;gen_ai.usage.output_tokens=0;"},
      {Json{{"morv.usage.status", "valid"}},
       TokenUsage::create(0, 0, InputTokenDetails::create(), OutputTokenDetails::create()),
       "gen_ai.usage.input_tokens=0;gen_ai.usage.output_tokens=0;"
       "gen_ai.usage.cache_read.input_tokens=0;gen_ai.usage.cache_write.input_tokens=0;"
       "gen_ai.usage.reasoning.output_tokens=0;"},
      {Json::object(), TokenUsage::create(5, 7, std::nullopt, OutputTokenDetails::create(3, 4)),
       "gen_ai.usage.input_tokens=5;gen_ai.usage.output_tokens=7;"
       "gen_ai.usage.reasoning.output_tokens=3;"},
  };
  for (const Case& c : cases) {
    LMOutput output;
    output.metadata = c.metadata;
    output.token_usage = c.usage;
    // The detail counts depend on their detail object being there, not on its values. Default
    // details give three zeros. In the last row the input details are missing, so no cache counts
    // appear, and of the output details 3 and 4 just the 3 is written, as reasoning tokens.
    auto span = record_span([&](auto& s) { setter_.set_usage(s, output); });
    EXPECT_EQ(usage_attributes(span), c.expected) << c.metadata;
  }
}

TEST_F(SetterTest, ResponseMetadata) {
  // The bool false is a real value and is written, while the string "false" has the wrong type and
  // is skipped, as is an empty provider. Keys the setter does not know, such as "other", have no
  // effect.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"provider", "Groq"}, {"is_byok", false}},
       "morv.response.provider.name=Groq;morv.response.is_byok=false;"},
      {Json{{"provider", ""}, {"is_byok", "false"}}, ""},
      {Json{{"is_byok", true}, {"other", "x"}}, "morv.response.is_byok=true;"},
  };
  for (const auto& [metadata, expected] : cases) {
    LMOutput output;
    output.metadata = metadata;
    auto span = record_span([&](auto& s) { setter_.set_response_metadata(s, output); });
    EXPECT_EQ(usage_attributes(span), expected) << metadata;
  }
}

TEST(SerializeJson, DeepNestingIsRefusedInsteadOfOverflowing) {
  Json deep = Json::array();
  // The cursor moves into the element just added, so the tree grows downwards without copying what
  // is already built. The pointer stays valid because an array gets no second element after the
  // cursor has entered it.
  Json* cursor = &deep;
  for (int i = 0; i < 10000; ++i) {
    cursor->push_back(Json::array());
    cursor = &(*cursor)[0];
  }
  // After the loop there are 10001 arrays inside one another. The serializer must stop with an
  // exception that can be caught, since running out of stack would end the process.
  EXPECT_THROW(LMSpanAttributeSetter::serialize_json(deep), morv_core::RecursionError);
  EXPECT_THROW(LMSpanAttributeSetter::serialize_json(Json("\xff")), morv_core::TypeError);
  // Pins the compact form the byte limits rely on: no spaces, é kept as UTF-8 and the quote
  // escaped.
  EXPECT_EQ(LMSpanAttributeSetter::serialize_json(Json{{"a", {1, 2}}, {"b", "é\""}}),
            R"({"a":[1,2],"b":"é\""})");
}

}  // namespace
}  // namespace morv_inference::observability
