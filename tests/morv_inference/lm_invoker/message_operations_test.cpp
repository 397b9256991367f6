/*
 * Exercises the message and schema helpers of an invoker directly, without sending a request. One
 * group works on conversations: splitting off the system text, rebuilding the assistant message of
 * a tool call and merging tool results. Another works on schemas and structured output, where
 * plain JSON and a record class take different paths. The remaining tests cover the dispatch of
 * content kinds and the spelling of shared constants. Static helpers are called on the class; the
 * others need an invoker, since its options can change the result.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "scripted_invoker.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/person_record.hpp"

namespace {

using morv_core::Json;
using morv_inference::lm_invoker::BaseLMInvoker;
using morv_inference::schema::LMInput;
using morv_inference::schema::LMOutput;
using morv_inference::schema::LMOutputType;
using morv_inference::schema::Message;
using morv_inference::schema::MessageContent;
using morv_inference::schema::MessageRole;
using morv_inference::schema::Record;
using morv_inference::schema::Thinking;
using morv_inference::schema::ToolCall;
using morv_inference::schema::ToolResult;
using morv_test::PersonClass;
using morv_test::ScriptedInvoker;

// Puts any single kind of content under the system role, which lets a test build a system message
// that holds a tool call instead of text.
Message system_with(MessageContent content) {
  Message message;
  message.role = MessageRole::kSystem;
  message.contents = {std::move(content)};
  return message;
}

// The text is returned only if the first message has the system role and holds text. An empty
// list, a leading user message or a system message made of a tool call gives nullopt, and a system
// message further back is not searched for.
TEST(SystemMessageTest, OnlyALeadingSystemTextCounts) {
  const ToolCall call = ToolCall::create("c", "t", Json::object());
  EXPECT_EQ(ScriptedInvoker::_get_system_message(LMInput(std::string("hi"))), std::nullopt);
  EXPECT_EQ(ScriptedInvoker::_get_system_message(std::vector<Message>{}), std::nullopt);
  EXPECT_EQ(ScriptedInvoker::_get_system_message(std::vector<Message>{Message::user("u")}),
            std::nullopt);
  EXPECT_EQ(ScriptedInvoker::_get_system_message(std::vector<Message>{system_with(call)}),
            std::nullopt);
  EXPECT_EQ(ScriptedInvoker::_get_system_message(
                std::vector<Message>{Message::user("u"), Message::system("later")}),
            std::nullopt);
  // With two system messages in a row only the first supplies the text.
  EXPECT_EQ(ScriptedInvoker::_get_system_message(
                LMInput(std::vector<Message>{Message::system("first"), Message::system("second")})),
            "first");
  // A bare list of contents carries no roles, so it can hold no system text.
  EXPECT_EQ(ScriptedInvoker::_get_system_message(LMInput(std::vector<MessageContent>{"x"})),
            std::nullopt);
}

// Splitting returns the remaining messages and the system text as a pair. The two must be used
// together: once the text is split off, the remaining list no longer contains it.
TEST(SystemMessageTest, SeparatingKeepsARequestWithAtLeastOneMessage) {
  auto invoker = ScriptedInvoker::create("groq/model");
  const Message system = Message::system("rules", Json{{"source", "test"}});
  const Message user = Message::user("question");

  auto [rest, text] = invoker->_separate_system_message({system, user});
  EXPECT_EQ(rest, std::vector<Message>{user});
  EXPECT_EQ(text, "rules");

  // A system message that is not in front stays where it is, and the list comes back in the same
  // order.
  auto [unchanged, none] = invoker->_separate_system_message({user, system});
  EXPECT_EQ(unchanged, (std::vector<Message>{user, system}));
  EXPECT_EQ(none, std::nullopt);

  // Taking out the only message would leave nothing to send, so its text stays in the list as a
  // user message. The second value is then nullopt, which keeps the same text from being sent
  // twice.
  auto [alone, no_text] = invoker->_separate_system_message({system});
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0], Message::user("rules"));
  EXPECT_EQ(no_text, std::nullopt);
}

// Without a response schema a JSON object passes through as it is, and an array, a string or null
// raises TypeError. With a schema the same call returns a record, so the caller has to pick the
// matching variant alternative.
TEST(StructuredOutputTest, MappingsPassOrBecomeTheSchemaRecord) {
  auto plain = ScriptedInvoker::create("groq/model");
  EXPECT_EQ(std::get<Json>(plain->_extract_structured_output(Json{{"a", 1}})), (Json{{"a", 1}}));
  for (const Json& bad : {Json::array(), Json("text"), Json()}) {
    EXPECT_THROW(plain->_extract_structured_output(bad), morv_core::TypeError);
  }
  // The error names the Python type that matches the JSON kind: an array is reported as list, a
  // string as str.
  EXPECT_EQ(morv_test::value_error_of<morv_core::TypeError>(
                [&] { plain->_extract_structured_output(Json::array()); }),
            "Expected structured_output to be a dictionary, got <class 'list'>.");
  EXPECT_EQ(morv_test::value_error_of<morv_core::TypeError>(
                [&] { plain->_extract_structured_output(Json("text")); }),
            "Expected structured_output to be a dictionary, got <class 'str'>.");

  // The schema has to be in the options before create(), because the invoker reads its own options
  // when it extracts the output.
  morv_inference::lm_invoker::LMInvokerOptions options;
  options.response_schema = std::make_shared<const PersonClass>();
  auto typed = ScriptedInvoker::create("groq/model", options);
  auto record =
      std::get<std::shared_ptr<Record>>(typed->_extract_structured_output(Json{{"name", "Ada"}}));
  EXPECT_EQ(record->to_json(), (Json{{"name", "Ada"}}));
  // The object has the right kind but lacks the name, so it fails as a ValueError from the schema,
  // not as the TypeError used for a wrong kind.
  EXPECT_THROW(typed->_extract_structured_output(Json{{"age", 3}}), morv_core::ValueError);
}

TEST(ToolCallMessageTest, KeepsThinkingTextAndToolCallsInOutputOrder) {
  auto invoker = ScriptedInvoker::create("groq/model");
  const ToolCall call = ToolCall::create("c1", "lookup", Json{{"q", "x"}});
  Thinking thinking;
  thinking.thinking = "hmm";
  LMOutput output;
  // Five items go in. The structured value and the attachment are left out of the message, and the
  // text, the tool call and the thinking keep their relative order.
  output.add_text("first")
      .add_structured(Json{{"a", 1}})
      .add_tool_call(call)
      .add_attachment(std::make_shared<morv_inference::schema::attachment::Attachment>(
          "d", "f", "image/png", "png"))
      .add_thinking(thinking);
  const Message built = invoker->_build_tool_call_message(output);
  EXPECT_EQ(built, Message::assistant({MessageContent("first"), call, thinking}));
}

// Neighbouring messages that hold nothing but tool results are joined into one, and any other
// message ends the run.
TEST(MergeToolResultsTest, AdjacentToolResultMessagesMerge) {
  const auto results = [](std::string id) {
    return Message::user(MessageContent(ToolResult::create(std::move(id), "out")));
  };
  const Message user = Message::user("q");
  const Message assistant = Message::assistant("a");
  // With no contents there is nothing in this message that is not a tool result, so it does not
  // end a run.
  Message empty;
  // Eight messages become four: the question, A with B, the assistant's answer, and C with D and
  // E.
  const std::vector<Message> input = {user,         results("A"), results("B"), assistant,
                                      results("C"), empty,        results("D"), results("E")};
  const std::vector<Message> merged = ScriptedInvoker::_merge_adjacent_tool_result_messages(input);

  ASSERT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged[0], user);
  EXPECT_EQ(merged[1].contents.size(), 2u);
  EXPECT_EQ(merged[2], assistant);
  // An empty message joins the run around it: C, D and E become one message.
  EXPECT_EQ(merged[3].contents.size(), 3u);
  EXPECT_EQ(input[1].contents.size(), 1u) << "the input list is never changed";
  // A second pass over the same input gives the same result, which would fail if the first pass
  // had moved results out of it or added to it.
  EXPECT_EQ(ScriptedInvoker::_merge_adjacent_tool_result_messages(input), merged);

  // A message mixing a result and text breaks a run.
  Message mixed = results("F");
  // The added text makes F a mixed message. It neither joins A before it nor takes in G after it,
  // so three messages stay three.
  mixed.contents.emplace_back("note");
  EXPECT_EQ(
      ScriptedInvoker::_merge_adjacent_tool_result_messages({results("A"), mixed, results("G")})
          .size(),
      3u);
}

// Each content kind has a hook of its own, and the base version of each hook refuses with a
// message naming the kind. An invoker supports a kind by overriding its hook. A URL attachment has
// its own hook, while an uploaded one arrives at the general attachment hook.
TEST(ContentDispatchTest, EachKindReachesItsHookAndTheBaseRefusesThemAll) {
  auto invoker = ScriptedInvoker::create("groq/model");
  auto url = std::make_shared<morv_inference::schema::attachment::URLAttachment>();
  url->url = "https://example.com/a.png";
  auto uploaded = std::make_shared<morv_inference::schema::attachment::UploadedAttachment>(
      "f", std::string("groq"));
  const std::vector<std::pair<MessageContent, std::string>> cases = {
      {url, "`URLAttachment` is not supported."},
      {uploaded, "`Attachment` is not supported."},
      {ToolCall::create("c", "t", Json::object()), "`ToolCall` is not supported."},
      {ToolResult::create("c", "o"), "`ToolResult` is not supported."},
      {Thinking{}, "`Thinking` is not supported."},
      {std::string("hi"), "Text is not supported."},
  };
  for (const auto& [content, expected] : cases) {
    EXPECT_EQ(morv_test::value_error_of([&] { invoker->_parse_content(content); }), expected);
  }
}

TEST(OptionalFieldRewriteTest, MakesEveryTopLevelPropertyRequired) {
  // Property a is nullable with a default, b allows two types besides null, and c is a nested
  // object with an optional field. Only a is listed as required at the start.
  Json schema = {
      {"type", "object"},
      {"properties",
       {{"a", {{"anyOf", {{{"type", "string"}}, {{"type", "null"}}}}, {"default", nullptr}}},
        {"b", {{"anyOf", {{{"type", "string"}}, {{"type", "integer"}}, {{"type", "null"}}}}}},
        {"c",
         {{"type", "object"}, {"properties", {{"d", {{"type", "string"}, {"default", "x"}}}}}}}}},
      {"required", {"a"}}};
  // The schema is edited in place and returned by reference; a caller that still needs the
  // original has to copy it first.
  Json& result = ScriptedInvoker::_handle_json_schema_optional_field(schema);
  EXPECT_EQ(&result, &schema);
  // Dropping null leaves one alternative, which replaces the anyOf, and the null default goes as
  // well.
  EXPECT_EQ(schema["properties"]["a"], (Json{{"type", "string"}}));
  // Two alternatives remain after null is dropped, so the anyOf has to stay.
  EXPECT_EQ(schema["properties"]["b"],
            (Json{{"anyOf", {{{"type", "string"}}, {{"type", "integer"}}}}}));
  EXPECT_EQ(schema["required"], (Json{"a", "b", "c"}));
  EXPECT_EQ(schema["additionalProperties"], false);
  // Nested objects keep their own optional fields.
  EXPECT_EQ(schema["properties"]["c"]["properties"]["d"]["default"], "x");
  // The rewrite does not descend: the nested object gains no required list.
  EXPECT_FALSE(schema["properties"]["c"].contains("required"));

  // A schema without properties comes back unchanged, with neither a required list nor
  // additionalProperties added.
  Json bare = {{"type", "string"}};
  EXPECT_EQ(ScriptedInvoker::_handle_json_schema_optional_field(bare), (Json{{"type", "string"}}));
}

// JSON Schema allows a plain true or false wherever a schema may stand, so the rewrite cannot
// assume that each property is an object.
TEST(OptionalFieldRewriteTest, BooleanSubschemasAreKeptAsTheyAre) {
  Json schema = {
      {"type", "object"},
      {"properties",
       {{"any", true}, {"maybe", {{"anyOf", {true, {{"type", "null"}}}}, {"description", "d"}}}}}};
  ScriptedInvoker::_handle_json_schema_optional_field(schema);
  EXPECT_EQ(schema["properties"]["any"], true);
  // The null alternative is removed, but the remaining `true` stays inside its anyOf. It has no
  // members that could take the place of the anyOf, unlike the string schema of property a in the
  // test above.
  EXPECT_EQ(schema["properties"]["maybe"], (Json{{"anyOf", {true}}, {"description", "d"}}));
  EXPECT_EQ(schema["required"], (Json{"any", "maybe"}));

  // Properties that are not a mapping leave the schema untouched.
  Json odd = {{"type", "object"}, {"properties", true}};
  EXPECT_EQ(ScriptedInvoker::_handle_json_schema_optional_field(odd),
            (Json{{"type", "object"}, {"properties", true}}));
}

// The title serves as both name and description; the schema's own description does not replace it.
// The schema itself becomes the tool's input schema unchanged, title included.
TEST(ResponseSchemaToolTest, TitleNamesAndDescribesTheTool) {
  const Json schema = {{"title", "Answer"}, {"description", "other"}, {"type", "object"}};
  const morv_core::Tool tool = ScriptedInvoker::_create_response_schema_tool(schema);
  EXPECT_EQ(tool.name(), "Answer");
  EXPECT_EQ(tool.description(), "Answer");
  EXPECT_EQ(tool.input_schema(), schema);
  EXPECT_EQ(
      ScriptedInvoker::_create_response_schema_tool(std::make_shared<const PersonClass>()).name(),
      "Person");
  // The title is the only source for the name, so a schema without one raises KeyError.
  EXPECT_THROW(ScriptedInvoker::_create_response_schema_tool(Json{{"type", "object"}}),
               morv_core::KeyError);
}

// These strings are compared exactly, letter case included: JSON Schema spells anyOf and
// additionalProperties in camel case, and a changed letter would make the key a different one.
TEST(ModuleConstantsTest, KeysKeepTheirLetterCase) {
  using namespace morv_inference::lm_invoker;
  EXPECT_EQ(Key::ANY_OF, "anyOf");
  EXPECT_EQ(Key::ADDITIONAL_PROPERTIES, "additionalProperties");
  EXPECT_EQ(InputType::NULL_, "null");
  EXPECT_EQ(OutputType::INVALID, "invalid");
  // The size is asserted first because the next checks index into the list.
  ASSERT_EQ(CONTENT_ROLES.size(), 3u);
  EXPECT_EQ(CONTENT_ROLES[0].name, "Thinking");
  EXPECT_EQ(CONTENT_ROLES[2].role, MessageRole::kUser);
}

}  // namespace
