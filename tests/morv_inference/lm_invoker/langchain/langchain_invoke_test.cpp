/*
 * Runs LangChainLMInvoker against a scripted chat model and checks both directions of the
 * translation: messages, tools and keywords on the way out, and text, tool calls, structured data,
 * usage and errors on the way back. A test queues a reply with answer or stream_answer, invokes,
 * then reads model->calls for what was sent and the LMOutput for what came back. Replies must be
 * queued before the invocation that uses them, and calls grows over a test, so later checks index
 * into it. Passing an event emitter selects streaming unless a response schema is set.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/langchain_lm_invoker.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/record.hpp"
#include "morv_inference/schema/thinking.hpp"
#include "platform/langchain/errors.hpp"
#include "tests/morv_inference/lm_invoker/langchain/scripted_chat_model.hpp"
#include "tests/support/run.hpp"

namespace {

using langchain_test::ScriptedChatModel;
using langchain_test::text_chunk;
using morv_core::Json;
using morv_inference::lm_invoker::LangChainLMInvoker;
using morv_inference::lm_invoker::LMInvokerOptions;
using morv_inference::schema::LMInput;
using morv_inference::schema::LMOutput;
using morv_inference::schema::Message;
using morv_inference::schema::MessageContent;
using morv_inference::schema::ToolCall;
using morv_inference::schema::ToolResult;
namespace lc = platform::langchain;

// Kept without the data URL prefix, so that the conversion test can build both the attachment and
// the expected image URL from it.
constexpr const char* kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

std::shared_ptr<LangChainLMInvoker> invoker_for(const std::shared_ptr<ScriptedChatModel>& model,
                                                LMInvokerOptions options = {}) {
  // The class path and name can stay empty because a given model is enough on its own.
  return LangChainLMInvoker::create({model, "", "", {}}, std::move(options));
}

morv_core::Tool weather_tool() {
  // The reply repeats the city, which lets the tool loop test match each result to the call that
  // asked for it.
  return morv_core::Tool::from_sync(
      "get_weather", std::string("Weather of a city"),
      Json::parse(
          R"({"type":"object","properties":{"city":{"type":"string"}},"required":["city"]})"),
      [](const Json& args) { return Json("sunny in " + args["city"].get<std::string>()); });
}

LMInvokerOptions with_tools() {
  LMInvokerOptions options;
  options.tools = std::vector<morv_inference::schema::LMTool>{weather_tool()};
  return options;
}

// The content is Json because a reply can hold either one string or a list of blocks. Usage is
// optional so that a missing value can be told apart from an empty object.
lc::AIMessage message_with(Json content, std::vector<lc::ToolCall> calls = {},
                           std::optional<Json> usage = std::nullopt,
                           Json metadata = Json::object()) {
  lc::AIMessage message;
  message.content = std::move(content);
  message.tool_calls = std::move(calls);
  message.usage_metadata = std::move(usage);
  message.response_metadata = std::move(metadata);
  return message;
}

// The message of the error under the library's translated one.
template <class Call>
std::string original_message(Call&& call) {
  // Returns "no error" when the call succeeds, so callers can compare strings in either case. An
  // exception of another type is not caught here and fails the test.
  try {
    call();
  } catch (const morv_inference::exceptions::BaseInvokerError& error) {
    return error.debug_info().at("original_message").get<std::string>();
  }
  return "no error";
}

// Pairs the final answer with the response events that were emitted while it was produced.
struct Streamed {
  LMOutput output;
  std::vector<std::shared_ptr<const morv_core::Event>> events;
};

Streamed invoke_streaming(LangChainLMInvoker& invoker, LMInput input,
                          std::optional<Json> hyperparameters = std::nullopt) {
  // The collector is shared with the emitter, so its events can still be read after the temporary
  // emitter is gone.
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  Streamed streamed;
  streamed.output = morv_test::run(invoker.invoke(std::move(input), std::move(hyperparameters),
                                                  morv_core::EventEmitter({collector})));
  for (const auto& event : collector->events()) {
    // Other events may be emitted around the answer; dropping them lets tests count the start, the
    // pieces and the end exactly.
    if (event->type.starts_with("response")) {
      streamed.events.push_back(event);
    }
  }
  return streamed;
}

// What the chat model receives for each shape of message, in one conversation.
TEST(LangChainConversion, EachMessageShapeBecomesItsLangChainMessages) {
  auto model = std::make_shared<ScriptedChatModel>();
  model->answer("done");
  auto invoker = invoker_for(model, with_tools());
  auto image = morv_inference::schema::attachment::Attachment::from_data_url(
      std::string("data:image/png;base64,") + kPng);
  // The seven messages cover the shapes in turn. The result for c3 answers no call in the
  // conversation, and it must still be passed on.
  const std::vector<Message> conversation = {
      Message::system("Be brief."),
      Message::user({std::string("What is this?"), image}),
      Message::assistant({std::string("Checking."),
                          ToolCall::create("c1", "get_weather", Json{{"city", {{"name", "Oslo"}}}}),
                          ToolCall::create("c2", "get_weather", Json{{"city", "Rome"}})}),
      Message::user({ToolResult::create("c1", "cold"), ToolResult::create("c2", "warm"),
                     ToolResult::create("c3", "n/a")}),
      Message::assistant({ToolCall::create("c4", "get_weather", Json{{"city", "Bergen"}})}),
      Message::user(ToolResult::create("c4", "wet")),
      Message::assistant("It is wet."),
  };
  morv_test::run(invoker->invoke(LMInput(conversation)));

  ASSERT_EQ(model->calls.size(), 1u);
  const std::string image_url = std::string("data:image/png;base64,") + kPng;
  // Seven messages become nine, because the user message with three results is split into three
  // tool messages, one per call id. An assistant message that holds calls without text keeps an
  // empty content list.
  const Json expected = Json::parse(R"([
    {"type":"system","content":[{"type":"text","text":"Be brief."}]},
    {"type":"human","content":[{"type":"text","text":"What is this?"},
                               {"type":"image_url","image_url":{"url":")" +
                                    image_url + R"("}}]},
    {"type":"ai","content":[{"type":"text","text":"Checking."}],
     "tool_calls":[{"type":"tool_call","id":"c1","name":"get_weather","args":{"city":{"name":"Oslo"}}},
                   {"type":"tool_call","id":"c2","name":"get_weather","args":{"city":"Rome"}}],
     "usage_metadata":null,"response_metadata":{},"id":null},
    {"type":"tool","content":"cold","tool_call_id":"c1"},
    {"type":"tool","content":"warm","tool_call_id":"c2"},
    {"type":"tool","content":"n/a","tool_call_id":"c3"},
    {"type":"ai","content":[],
     "tool_calls":[{"type":"tool_call","id":"c4","name":"get_weather","args":{"city":"Bergen"}}],
     "usage_metadata":null,"response_metadata":{},"id":null},
    {"type":"tool","content":"wet","tool_call_id":"c4"},
    {"type":"ai","content":[{"type":"text","text":"It is wet."}],"tool_calls":[],
     "usage_metadata":null,"response_metadata":{},"id":null}
  ])");
  // Comparing the whole conversation at once also checks the order, which ties each tool message
  // to the assistant turn before it.
  EXPECT_EQ(model->calls[0].messages, expected);
}

// A user message that answers a call and adds a remark: the answer goes out
// as a tool message of its own, right after the call, and the remark as a
// human message after it; nesting the tool message inside the human message
// is a shape no chat API accepts.
TEST(LangChainConversion, ToolResultsMixedWithTextAreNeverNestedInAHumanMessage) {
  auto model = std::make_shared<ScriptedChatModel>();
  model->answer("ok");
  auto invoker = invoker_for(model, with_tools());
  morv_test::run(invoker->invoke(LMInput(std::vector<Message>{
      Message::user("Weather?"),
      Message::assistant(ToolCall::create("c1", "get_weather", Json{{"city", "Oslo"}})),
      Message::user({std::string("Also, thanks."), ToolResult::create("c1", "cold")}),
  })));
  const Json& sent = model->calls.at(0).messages;
  // Three messages go in and four come out, since the last user message is split in two.
  ASSERT_EQ(sent.size(), 4u);
  // The tool answer moves ahead of the remark even though the remark was written first.
  EXPECT_EQ(sent[2].dump(), R"({"type":"tool","content":"cold","tool_call_id":"c1"})");
  EXPECT_EQ(sent[3].dump(),
            R"({"type":"human","content":[{"type":"text","text":"Also, thanks."}]})");
}

TEST(LangChainConversion, UnsupportedContentsFailBeforeTheModelIsCalled) {
  auto model = std::make_shared<ScriptedChatModel>();
  auto invoker = invoker_for(model);
  // One case uses a content type the conversion does not take, the other an attachment type
  // outside the supported ones. The user message "Hi" before them is valid, so the error can only
  // come from the second message.
  const std::vector<std::pair<Message, std::string>> cases = {
      {Message::assistant(
           {morv_inference::schema::Thinking{"t1", "hmm", "thinking", ""}, std::string("Hi")}),
       "`Thinking` is not supported."},
      {Message::user(morv_inference::schema::attachment::Attachment::from_data_url(
           "data:application/pdf;base64,JVBERi0xLjQK")),
       "Unsupported attachment type: document. Supported types: image."},
  };
  for (const auto& [message, expected] : cases) {
    SCOPED_TRACE(expected);
    std::string raised;
    // The failure may arrive as a translated invoker error or as a plain ValueError; both are
    // reduced to their message, so the test does not depend on which layer raised it.
    try {
      morv_test::run(invoker->invoke(LMInput(std::vector<Message>{Message::user("Hi"), message})));
      raised = "no error";
    } catch (const morv_inference::exceptions::BaseInvokerError& error) {
      raised = error.debug_info().at("original_message").get<std::string>();
    } catch (const morv_core::ValueError& error) {
      raised = error.what();
    }
    EXPECT_EQ(raised, expected);
  }
  // No recorded call means that the conversion failed before anything was sent, in both cases.
  EXPECT_TRUE(model->calls.empty());
}

TEST(LangChainInvoke, TextUsageFinishAndHyperparametersAsNamedArguments) {
  auto model = std::make_shared<ScriptedChatModel>();
  model->answer(message_with(
      "Hello!", {}, Json::parse(R"({"input_tokens":100,"output_tokens":50,"total_tokens":150,
                      "input_token_details":{"cache_read":20,"cache_creation":10},
                      "output_token_details":{"reasoning":30}})"),
      Json{{"finish_reason", "stop"}, {"model_name", "scripted-1"}}));
  LMInvokerOptions options;
  options.default_hyperparameters = Json{{"temperature", 0.1}};
  auto invoker = invoker_for(model, std::move(options));
  LMOutput output = morv_test::run(
      invoker->invoke(LMInput(std::string("Hi")), Json{{"temperature", 0.7}, {"stop", {"\n"}}}));

  // The call's temperature of 0.7 replaces the default of 0.1, and stop is added beside it as a
  // named argument of its own.
  EXPECT_EQ(model->calls.at(0).kwargs.dump(), R"({"temperature":0.7,"stop":["\n"]})");
  // Without an event emitter the plain, non-streaming call is used.
  EXPECT_FALSE(model->calls[0].streamed);
  EXPECT_EQ(output.text(), "Hello!");
  // The model name from the response metadata is left out; the finish reason alone is kept.
  EXPECT_EQ(output.finish_details, Json({{"finish_reason", "stop"}}));
  ASSERT_TRUE(output.token_usage);
  const auto& usage = *output.token_usage;
  EXPECT_EQ(usage.input_tokens, 100);
  EXPECT_EQ(usage.output_tokens, 50);
  ASSERT_TRUE(usage.input_token_details && usage.output_token_details);
  EXPECT_EQ(usage.input_token_details->cached_tokens, 20);
  EXPECT_EQ(usage.input_token_details->cache_write_tokens, 10);
  // The uncached part is derived: 100 input tokens less 20 read from the cache and 10 written to
  // it leaves 70.
  EXPECT_EQ(usage.input_token_details->uncached_tokens, 70);
  EXPECT_EQ(usage.output_token_details->thinking_tokens, 30);
  // Likewise 50 output tokens less 30 spent on reasoning leaves 20 for the response.
  EXPECT_EQ(usage.output_token_details->response_tokens, 20);

  // Without a call's hyperparameters the defaults go. A content list gives
  // one text per text it holds; a provider's own blocks carry none.
  model->answer(message_with(Json::parse(
      R"([{"type":"text","text":"A"},{"type":"tool_use","id":"t"},{"type":"text","text":"B"}])")));
  output = morv_test::run(invoker->invoke(LMInput(std::string("Hi"))));
  // The earlier override applied to its own call and did not change the stored defaults.
  EXPECT_EQ(model->calls.at(1).kwargs.dump(), R"({"temperature":0.1})");
  ASSERT_EQ(output.outputs.size(), 2u);
  EXPECT_EQ(output.to_json()["outputs"][1]["output"], "B");
}

// Usage is bookkeeping: an answer is never failed by it.
TEST(LangChainInvoke, UsageThatIsMissingOddOrContradictoryNeverFailsTheAnswer) {
  // Two flags are needed because usage can be absent for two reasons: the provider sent none,
  // which is silent, or it sent something unusable, which is dropped with a warning.
  struct Case {
    const char* name;
    std::optional<Json> usage;
    bool has_usage;
    bool invalid;
  };
  // The contradictory counts would leave a negative remainder: 5 input tokens with 6 read from the
  // cache gives -1, and so does 3 output tokens with 4 spent on reasoning.
  const std::vector<Case> cases = {
      {"no usage metadata", std::nullopt, false, false},
      {"empty usage metadata", Json::object(), false, false},
      {"no details", Json{{"input_tokens", 7}, {"output_tokens", 3}}, true, false},
      {"cache above input",
       Json::parse(
           R"({"input_tokens":5,"output_tokens":3,"input_token_details":{"cache_read":6}})"),
       false, true},
      {"reasoning above output",
       Json::parse(
           R"({"input_tokens":5,"output_tokens":3,"output_token_details":{"reasoning":4}})"),
       false, true},
      {"count as text", Json{{"input_tokens", "many"}, {"output_tokens", 3}}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = std::make_shared<ScriptedChatModel>();
    model->answer(message_with("fine", {}, c.usage));
    // A new capture per case keeps the warning of one case out of the count of the next.
    morv_core::LogCapture capture;
    LMOutput output = morv_test::run(invoker_for(model)->invoke(LMInput(std::string("Hi"))));
    EXPECT_EQ(output.text(), "fine");
    EXPECT_EQ(output.token_usage.has_value(), c.has_usage);
    // A reply without a finish reason still gets the key, with a null value.
    EXPECT_EQ(output.finish_details.dump(), R"({"finish_reason":null})");
    // The status key may be missing; value() then yields null, which does not equal "invalid", so
    // the comparison also holds for good and for absent usage.
    EXPECT_EQ(output.metadata.value("morv.usage.status", Json()) == "invalid", c.invalid);
    EXPECT_EQ(capture.count(morv_core::LogLevel::kWarning, "Invalid token usage from"),
              c.invalid ? 1u : 0u);
    // Details the provider left out are filled in as zeros, so the pointers below can be followed
    // even for the case that gave plain counts.
    if (c.has_usage) {
      EXPECT_EQ(output.token_usage->input_token_details->cached_tokens, 0);
      EXPECT_EQ(output.token_usage->input_token_details->cache_write_tokens, 0);
      EXPECT_EQ(output.token_usage->output_token_details->thinking_tokens, 0);
    }
  }
}

TEST(LangChainInvoke, ToolCallsAreReportedOnlyWithToolsAndRunInTheToolLoop) {
  auto model = std::make_shared<ScriptedChatModel>();
  // The first call carries its arguments as JSON text and the second as an object; both forms have
  // to end up the same.
  model->answer(
      message_with("Let me look.", {lc::ToolCall{"c1", "get_weather", R"({"city":"Oslo"})"},
                                    lc::ToolCall{"c2", "get_weather", Json{{"city", "Rome"}}}}));
  model->answer("Sunny in both.");
  auto invoker = invoker_for(model, with_tools());
  // With 2 as the last argument the invoker runs the requested tools itself and goes back to the
  // model with their results, which uses up both queued replies.
  LMOutput output = morv_test::run(
      invoker->invoke(LMInput(std::string("Weather?")), std::nullopt, std::nullopt, 2));
  EXPECT_EQ(output.text(), "Sunny in both.");
  ASSERT_EQ(model->calls.size(), 2u);
  EXPECT_EQ(model->calls[0].kwargs["tools"][0]["name"], "get_weather");
  const Json& second = model->calls[1].messages;
  // The second request holds the user's question, the assistant turn with its two calls, and one
  // tool message for each call.
  ASSERT_EQ(second.size(), 4u);
  // The arguments that arrived as text are sent back as an object.
  EXPECT_EQ(second[1]["tool_calls"].dump(),
            R"([{"type":"tool_call","id":"c1","name":"get_weather","args":{"city":"Oslo"}},)"
            R"({"type":"tool_call","id":"c2","name":"get_weather","args":{"city":"Rome"}}])");
  // The results follow the order of the calls, each under the id of its own call.
  EXPECT_EQ(second[2].dump(), R"({"type":"tool","content":"sunny in Oslo","tool_call_id":"c1"})");
  EXPECT_EQ(second[3].dump(), R"({"type":"tool","content":"sunny in Rome","tool_call_id":"c2"})");

  // One call only: the output holds the text, then the calls in order.
  model->answer(
      message_with("Let me look.", {lc::ToolCall{"c9", "get_weather", R"({"city":"Oslo"})"}}));
  output = morv_test::run(invoker->invoke(LMInput(std::string("Weather?"))));
  // Without that last argument the tool is not run, and the call itself is handed to the caller as
  // output.
  ASSERT_EQ(output.outputs.size(), 2u);
  EXPECT_EQ(output.outputs[0].type, "text");
  ASSERT_EQ(output.tool_calls().size(), 1u);
  EXPECT_EQ(*output.tool_calls()[0], ToolCall::create("c9", "get_weather", Json{{"city", "Oslo"}}));

  // A model bound to tools elsewhere: the invoker has none, so none are reported.
  auto bare = std::make_shared<ScriptedChatModel>();
  bare->answer(message_with("", {lc::ToolCall{"c1", "search", Json::object()}}));
  output = morv_test::run(invoker_for(bare)->invoke(LMInput(std::string("Hi"))));
  // The empty text adds no item either, so nothing at all is left in the output.
  EXPECT_TRUE(output.outputs.empty());
}

TEST(LangChainInvoke, ToolCallArgumentsThatAreNotJsonFailTheCall) {
  auto model = std::make_shared<ScriptedChatModel>();
  // The argument text breaks off in the middle of the object, so it cannot be parsed.
  model->answer(message_with("", {lc::ToolCall{"c1", "get_weather", "{\"city\": "}}));
  auto invoker = invoker_for(model, with_tools());
  // The wording of the error is left open; the test asks only that an invoker error comes out
  // instead of an answer with broken arguments.
  EXPECT_NE(original_message([&] { morv_test::run(invoker->invoke(LMInput(std::string("Hi")))); }),
            "no error");
}

TEST(LangChainInvoke, StructuredOutputIsOneItemAndNeverStreamed) {
  auto model = std::make_shared<ScriptedChatModel>();
  // The reply has both text and a call to the schema's function. The call supplies the structured
  // value, and the text must not turn up as a second item.
  model->answer(message_with("The answer is 4.", {lc::ToolCall{"c1", "Answer", R"({"n":4})"}},
                             Json{{"input_tokens", 9}, {"output_tokens", 2}},
                             Json{{"finish_reason", "tool_calls"}}));
  LMInvokerOptions options;
  options.response_schema =
      Json::parse(R"({"title":"Answer","type":"object","properties":{"n":{"type":"integer"}}})");
  auto invoker = invoker_for(model, std::move(options));
  // An emitter is passed on purpose: with a response schema the invoker must still make the plain
  // call and emit no response events.
  Streamed streamed = invoke_streaming(*invoker, LMInput(std::string("2+2?")));

  ASSERT_EQ(model->calls.size(), 1u);
  EXPECT_FALSE(model->calls[0].streamed);
  // The schema is offered to the model as a function named after its title, and the model is made
  // to choose it.
  EXPECT_EQ(model->calls[0].kwargs["tool_choice"], "Answer");
  EXPECT_TRUE(streamed.events.empty());
  ASSERT_EQ(streamed.output.outputs.size(), 1u);
  EXPECT_EQ(streamed.output.outputs[0].type, "structured");
  EXPECT_EQ(streamed.output.to_json()["outputs"][0]["output"], Json({{"n", 4}}));
  // Usage and finish reason have to survive the structured path just as they do for a text answer.
  EXPECT_EQ(streamed.output.token_usage->input_tokens, 9);
  EXPECT_EQ(streamed.output.finish_details, Json({{"finish_reason", "tool_calls"}}));

  // An answer the structured-output step could not read fails with its reason.
  model->answer(message_with("", {lc::ToolCall{"c2", "Answer", "{oops"}}));
  // Finding the text at position 0 is a prefix check; whatever detail follows the prefix is left
  // open.
  EXPECT_EQ(
      original_message([&] { morv_test::run(invoker->invoke(LMInput(std::string("2+2?")))); })
          .rfind(
              "Failed to parse the structured output: Function Answer arguments are not valid JSON",
              0),
      0u);
}

// A typed response schema in its smallest form: json_schema() is what the model is shown, and
// validate() turns the JSON it returns into a Person.
class PersonClass final : public morv_inference::schema::RecordClass {
 public:
  struct Person final : morv_inference::schema::Record {
    std::string name;
    std::string class_name() const override { return "Person"; }
    Json to_json() const override { return {{"name", name}}; }
  };
  std::string name() const override { return "Person"; }
  Json json_schema() const override {
    return {
        {"title", "Person"}, {"type", "object"}, {"properties", {{"name", {{"type", "string"}}}}}};
  }
  std::shared_ptr<morv_inference::schema::Record> validate(const Json& data) const override {
    auto person = std::make_shared<Person>();
    // A missing name makes at() throw, and a name that is not a string makes get() throw, so a
    // Person is never returned half filled.
    person->name = data.at("name").get<std::string>();
    return person;
  }
};

TEST(LangChainInvoke, ARecordClassSchemaGivesTheRecord) {
  auto model = std::make_shared<ScriptedChatModel>();
  model->answer(message_with("", {lc::ToolCall{"c1", "Person", Json{{"name", "Ann"}}}}));
  LMInvokerOptions options;
  // The pointer is converted to the RecordClass type explicitly, since response_schema also takes
  // plain JSON in other tests.
  options.response_schema =
      std::shared_ptr<const morv_inference::schema::RecordClass>(std::make_shared<PersonClass>());
  LMOutput output =
      morv_test::run(invoker_for(model, std::move(options))->invoke(LMInput(std::string("Who?"))));
  // The function's parameters are the schema of the class, unchanged.
  EXPECT_EQ(model->calls.at(0).kwargs["tools"][0]["parameters"], PersonClass().json_schema());
  ASSERT_EQ(output.outputs.size(), 1u);
  const auto* record =
      std::get_if<std::shared_ptr<morv_inference::schema::Record>>(&output.outputs[0].output);
  // Two checks are needed: get_if gives null when the output holds another kind of value, and the
  // record pointer inside could itself be empty.
  ASSERT_TRUE(record != nullptr && *record != nullptr);
  EXPECT_EQ((*record)->to_json(), Json({{"name", "Ann"}}));
}

TEST(LangChainStream, TextChunksMakeOneBlockAndTheSumIsTheAnswer) {
  auto model = std::make_shared<ScriptedChatModel>();
  // This chunk has no text; it brings the usage and the finish reason at the end of the stream.
  lc::AIMessageChunk usage;
  usage.usage_metadata = Json{{"input_tokens", 4}, {"output_tokens", 2}};
  usage.response_metadata = Json{{"finish_reason", "stop"}};
  // Of the four chunks two carry text. Neither the empty one nor the usage chunk may produce an
  // event.
  model->stream_answer({text_chunk("Hel"), text_chunk("lo"), text_chunk(""), usage});
  auto invoker = invoker_for(model);
  Streamed streamed = invoke_streaming(*invoker, LMInput(std::string("Hi")), Json{{"seed", 1}});

  ASSERT_EQ(model->calls.size(), 1u);
  EXPECT_TRUE(model->calls[0].streamed);
  // The invoker adds stream_usage itself, ahead of the caller's own arguments.
  EXPECT_EQ(model->calls[0].kwargs.dump(), R"({"stream_usage":true,"seed":1})");
  // Four events are one start, the pieces "Hel" and "lo", and one end.
  ASSERT_EQ(streamed.events.size(), 4u);
  const std::vector<std::string> types = {"response_start", "response", "response", "response_end"};
  // A missing id would turn into an empty string here and fail the size check below.
  const std::string block_id = streamed.events[0]->id.value_or("");
  EXPECT_EQ(block_id.size(), 36u);
  for (std::size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(streamed.events[i]->type, types[i]);
    // The shared id is what lets a listener tell which block a piece of text belongs to.
    EXPECT_EQ(streamed.events[i]->id.value_or(""), block_id);
  }
  EXPECT_EQ(streamed.events[1]->value, "Hel");
  EXPECT_EQ(streamed.events[2]->value, "lo");
  // The answer is put together from the chunks, while usage and finish reason come from the last
  // one.
  EXPECT_EQ(streamed.output.text(), "Hello");
  EXPECT_EQ(streamed.output.token_usage->output_tokens, 2);
  EXPECT_EQ(streamed.output.finish_details, Json({{"finish_reason", "stop"}}));
}

TEST(LangChainStream, ToolCallFragmentsEmitNothingAndAreReportedWhole) {
  auto model = std::make_shared<ScriptedChatModel>();
  lc::AIMessageChunk first;
  // The fragments belong together through their index 0, because the second one has neither id nor
  // name. Joined, their text reads {"city": "Oslo"}, which can be parsed only once both have
  // arrived.
  first.tool_call_chunks.push_back(lc::ToolCallChunk{"c1", "get_weather", "{\"city\":", 0});
  lc::AIMessageChunk second;
  second.tool_call_chunks.push_back(lc::ToolCallChunk{std::nullopt, std::nullopt, " \"Oslo\"}", 0});
  model->stream_answer({first, second});
  auto invoker = invoker_for(model, with_tools());
  Streamed streamed = invoke_streaming(*invoker, LMInput(std::string("Weather?")));
  // Partial arguments are of no use to a listener, so the call shows up in the final output alone.
  EXPECT_TRUE(streamed.events.empty());
  ASSERT_EQ(streamed.output.tool_calls().size(), 1u);
  EXPECT_EQ(*streamed.output.tool_calls()[0],
            ToolCall::create("c1", "get_weather", Json{{"city", "Oslo"}}));

  // No chunk at all: an empty answer.
  model->stream_answer({});
  streamed = invoke_streaming(*invoker, LMInput(std::string("Weather?")));
  EXPECT_TRUE(streamed.output.outputs.empty());
  // With no chunk there is no usage to report, so it stays unset instead of becoming zero counts.
  EXPECT_FALSE(streamed.output.token_usage);
}

TEST(LangChainStream, AFailedStreamOpensNoEndAndAStreamUsageArgumentIsRefused) {
  auto model = std::make_shared<ScriptedChatModel>();
  // The model delivers one piece of text and then throws, which breaks the stream after its block
  // has been opened.
  model->stream_answer({text_chunk("Hel")}, std::make_exception_ptr(lc::make_error(
                                                lc::class_path::kLangChainException,
                                                lc::ErrorCode::MODEL_RATE_LIMIT, "slow down")));
  auto invoker = invoker_for(model);
  // The collector is set up by hand because invoke_streaming would throw before it could return
  // the events.
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  EXPECT_THROW(morv_test::run(invoker->invoke(LMInput(std::string("Hi")), std::nullopt,
                                              morv_core::EventEmitter({collector}))),
               morv_inference::exceptions::ProviderRateLimitError);
  std::vector<std::string> types;
  for (const auto& event : collector->events()) {
    if (event->type.starts_with("response")) {
      types.push_back(event->type);
    }
  }
  // The block stays without an end event, so a listener cannot rely on response_end to learn that
  // a stream is over; a failure is reported by the exception.
  EXPECT_EQ(types, (std::vector<std::string>{"response_start", "response"}));

  EXPECT_ANY_THROW(
      invoke_streaming(*invoker, LMInput(std::string("Hi")), Json{{"stream_usage", false}}));
  // The single recorded call is the failed stream from above.
  EXPECT_EQ(model->calls.size(), 1u) << "the model is not called with a clashing argument";
}

}  // namespace
