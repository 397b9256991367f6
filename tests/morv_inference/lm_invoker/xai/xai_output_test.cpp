/*
 * Checks what the xAI invoker makes of the service's answers: whole completions, chunk streams,
 * generated images, error statuses and the model lookup. Most tests feed a fixture or a few
 * hand-built chunks through `standard` or `streamed`, each of which runs one call against its own
 * local server. They then compare the order of the output items, the block events and the token
 * usage. Whole and streamed answers share fixtures' content where possible, so the two paths can
 * be held against each other.
 */
#include <gtest/gtest.h>

#include "morv_core/logger_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/schema/message.hpp"
#include "morv_inference/schema/native_tool.hpp"
#include "tests/morv_inference/lm_invoker/xai/xai_support.hpp"

namespace {

using namespace xai_test;
using morv_inference::schema::LMTool;
using morv_inference::schema::Message;
using morv_inference::schema::NativeTool;

// Registering this tool is what makes calls named `get_weather` count as known. The tests here
// look at the parsed calls, not at the "sunny" result.
morv_core::Tool weather_tool() {
  return morv_core::Tool::from_sync(
      "get_weather", "Weather of a city",
      Json{{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}},
      [](const Json&) { return Json("sunny"); });
}

// The weather tool is always present. Passing false leaves out only the code interpreter, so the
// same reply can be read with and without its results.
LMInvokerOptions tools_and_code(bool code_interpreter = true) {
  LMInvokerOptions options;
  std::vector<LMTool> tools = {weather_tool()};
  if (code_interpreter) {
    tools.push_back(NativeTool::code_interpreter());
  }
  options.tools = tools;
  return options;
}

LMInvokerOptions thinking(bool enabled) {
  LMInvokerOptions options;
  options.thinking = enabled;
  return options;
}

LMOutput standard(const std::string& fixture, LMInvokerOptions options) {
  morv_test::XaiServer server;
  server.completion(fixture);
  auto invoker = invoker_for(server, std::move(options));
  return morv_test::run(invoker->invoke(LMInput(std::string("Go"))));
}

// The method check proves that the call really used the streaming endpoint. Without it, an invoker
// that fetched a whole completion instead could still produce matching output.
StreamedCall streamed(std::vector<Json> chunks, LMInvokerOptions options) {
  morv_test::XaiServer server;
  server.stream(std::move(chunks));
  auto invoker = invoker_for(server, std::move(options));
  StreamedCall result = streamed_call(*invoker, LMInput(std::string("Go")));
  EXPECT_EQ(server.calls()[0].method, "GetCompletionChunk");
  return result;
}

std::vector<std::string> item_types(const LMOutput& output) {
  std::vector<std::string> types;
  // The named variable keeps the document alive for the loop. Looping directly over a member of
  // the temporary from `to_json()` would leave the range dangling before C++23.
  const Json json = output.to_json();
  for (const auto& item : json["outputs"]) {
    types.push_back(item["type"].get<std::string>());
  }
  return types;
}

// The innermost extra brace level makes `outputs` an array holding one object, which is the shape
// of a chunk with a single delta.
Json text_chunk(const std::string& text) {
  return {{"outputs", {{{"delta", {{"content", text}, {"role", "ROLE_ASSISTANT"}}}}}}};
}

// `arguments` is raw text and need not be valid JSON by itself, so a test can cut an argument
// string at any point and spread it over several chunks.
Json call_chunk(const std::string& id, const std::string& name, const std::string& arguments) {
  return {{"outputs",
           {{{"delta",
              {{"role", "ROLE_ASSISTANT"},
               {"tool_calls",
                {{{"id", id}, {"function", {{"name", name}, {"arguments", arguments}}}}}}}}}}}};
}

TEST(XaiOutput, TextThinkingUsageAndFinishReason) {
  LMOutput on = standard("xai/completions/text.json", thinking(true));
  EXPECT_EQ(item_types(on), (std::vector<std::string>{"thinking", "text"}));
  EXPECT_EQ(on.to_json()["outputs"][0]["output"]["thinking"], "The user greets me. I greet back.");
  EXPECT_EQ(on.to_json()["outputs"][1]["output"], "Hello! How can I help you today?");
  EXPECT_EQ(on.finish_details, (Json{{"finish_reason", "REASON_STOP"}}));
  ASSERT_TRUE(on.token_usage);
  // The completion count leaves reasoning out; the output count adds it.
  const Json usage = on.token_usage->to_json();
  // The parts add up to the totals: 4 cached and 8 uncached tokens make 12 input tokens, and 30
  // thinking and 9 response tokens make 39 output tokens.
  EXPECT_EQ(usage["input_tokens"], 12);
  EXPECT_EQ(usage["output_tokens"], 39);
  EXPECT_EQ(usage["input_token_details"]["cached_tokens"], 4);
  EXPECT_EQ(usage["input_token_details"]["uncached_tokens"], 8);
  EXPECT_EQ(usage["input_token_details"]["cache_write_tokens"], 0);
  EXPECT_EQ(usage["output_token_details"]["thinking_tokens"], 30);
  EXPECT_EQ(usage["output_token_details"]["response_tokens"], 9);

  // The same reply is read again with thinking off. It still carries the reasoning, but no
  // thinking item may come out.
  LMOutput off = standard("xai/completions/text.json", thinking(false));
  EXPECT_EQ(item_types(off), (std::vector<std::string>{"text"}));
}

TEST(XaiOutput, RegisteredCallsOnlyCodeResultsFromToolOutputsThenCitations) {
  // In a whole reply the code result comes before the citations. The streamed counterpart below
  // expects the opposite order, so the two lists must not be aligned with each other.
  LMOutput output = standard("xai/completions/tools.json", tools_and_code());
  EXPECT_EQ(item_types(output), (std::vector<std::string>{"text", "tool_call", "code_exec_result",
                                                          "citation", "citation"}));
  const Json json = output.to_json();
  EXPECT_EQ(json["outputs"][1]["output"]["name"], "get_weather");
  EXPECT_EQ(json["outputs"][1]["output"]["args"], (Json{{"city", "Paris"}}));
  EXPECT_EQ(json["outputs"][2]["output"]["id"], "call_ce_01");
  EXPECT_EQ(json["outputs"][2]["output"]["code"], "print(6 * 7)");
  // The empty standard error adds nothing.
  EXPECT_EQ(json["outputs"][2]["output"]["output"], Json::array({"42\n"}));
  EXPECT_EQ(json["outputs"][3]["output"]["content"], "url_citation");
  EXPECT_EQ(json["outputs"][3]["output"]["metadata"],
            (Json{{"url", "https://weather.example.com/paris"}, {"type", "url_citation"}}));

  // Without the interpreter the code result disappears from the same reply, while the registered
  // call and both citations stay.
  LMOutput no_interpreter = standard("xai/completions/tools.json", tools_and_code(false));
  EXPECT_EQ(item_types(no_interpreter),
            (std::vector<std::string>{"text", "tool_call", "citation", "citation"}));
  // With only web search given, `get_weather` is no longer registered, so its call is dropped as
  // well. What the invoker was given decides which calls in a reply become items.
  LMInvokerOptions native_only;
  native_only.tools = std::vector<LMTool>{NativeTool::web_search()};
  EXPECT_EQ(item_types(standard("xai/completions/tools.json", std::move(native_only))),
            (std::vector<std::string>{"text", "citation", "citation"}));
}

TEST(XaiOutput, UsageNeverFailsASuccessfulCall) {
  {
    morv_test::XaiServer server;
    server.reply(
        Json::parse(R"({"outputs": [{"message": {"content": "Hi", "role": "ROLE_ASSISTANT"}}]})"));
    LMOutput output = morv_test::run(invoker_for(server)->invoke(LMInput(std::string("Go"))));
    // A reply without usage leaves the field unset instead of reporting zeros, and a missing
    // finish reason gives an empty object, not a null.
    EXPECT_FALSE(output.token_usage);
    EXPECT_EQ(output.finish_details, Json::object());
  }
  {
    // More cached tokens than prompt tokens cannot be told apart.
    morv_test::XaiServer server;
    // With 10 prompt tokens and 40 of them cached, the uncached share would be -30. The usage is
    // dropped as a whole, and the metadata and a warning say so, while the text still reaches the
    // caller.
    server.reply(
        Json::parse(R"({"outputs": [{"message": {"content": "Hi", "role": "ROLE_ASSISTANT"}}],
      "usage": {"prompt_tokens": 10, "completion_tokens": 2, "cached_prompt_text_tokens": 40}})"));
    // The capture has to exist before the call, since the warning is logged while the call runs.
    morv_core::LogCapture capture;
    LMOutput output = morv_test::run(invoker_for(server)->invoke(LMInput(std::string("Go"))));
    EXPECT_FALSE(output.token_usage);
    EXPECT_EQ(output.metadata["morv.usage.status"], "invalid");
    EXPECT_EQ(output.to_json()["outputs"][0]["output"], "Hi");
    EXPECT_TRUE(capture.contains(morv_core::LogLevel::kWarning, "Invalid token usage"));
  }
}

TEST(XaiStream, EventsAndOutputMatchTheCompleteResponse) {
  // The whole reply is the reference: the stream must end in the same output once both have gone
  // through `comparable_output`.
  LMOutput whole = standard("xai/completions/text.json", thinking(true));
  StreamedCall on = streamed(morv_test::read_json_lines("xai/streams/text.jsonl"), thinking(true));
  EXPECT_EQ(block_events(on.events),
            (std::vector<std::string>{"thinking_start:", "thinking:The user greets me.",
                                      "thinking: I greet back.",
                                      "thinking_end:", "response_start:", "response:Hello!",
                                      "response: How can I help you today?", "response_end:"}));
  // Checked first, because the equality below would also hold for two events that both lack an id.
  ASSERT_TRUE(on.events.front()->id);
  // Events 0 to 3 are the thinking block and event 4 opens the response. One id spans a block from
  // start to end, and the next block gets a new one.
  EXPECT_EQ(on.events[0]->id, on.events[3]->id);
  EXPECT_NE(on.events[3]->id, on.events[4]->id);
  EXPECT_EQ(comparable_output(on.output), comparable_output(whole));

  StreamedCall off =
      streamed(morv_test::read_json_lines("xai/streams/text.jsonl"), thinking(false));
  // With thinking off the reasoning pieces raise no events at all, not even an empty start and end
  // pair.
  EXPECT_EQ(block_events(off.events),
            (std::vector<std::string>{"response_start:", "response:Hello!",
                                      "response: How can I help you today?", "response_end:"}));
  EXPECT_EQ(item_types(off.output), (std::vector<std::string>{"text"}));
}

TEST(XaiStream, ServerSideToolsSplitTheTextAndCitationsComeBeforeCodeResults) {
  StreamedCall result =
      streamed(morv_test::read_json_lines("xai/streams/tools.jsonl"), tools_and_code());
  EXPECT_EQ(item_types(result.output), (std::vector<std::string>{"text", "tool_call", "citation",
                                                                 "citation", "code_exec_result"}));
  const Json json = result.output.to_json();
  EXPECT_EQ(json["outputs"][0]["output"], "The answer is 42. Let me look up the weather.");
  EXPECT_EQ(json["outputs"][1]["output"]["id"], "call_fn_01");
  // The code result sits at index 4, behind both citations, whereas the whole reply has it at
  // index 2.
  EXPECT_EQ(json["outputs"][4]["output"]["output"], Json::array({"42\n"}));
  ASSERT_TRUE(result.output.token_usage);
  EXPECT_EQ(result.output.token_usage->input_tokens, 310);
  EXPECT_EQ(result.output.finish_details, (Json{{"finish_reason", "REASON_TOOL_CALLS"}}));

  // A call of an unregistered name still closes the open text block.
  StreamedCall split = streamed(
      {text_chunk("Before."), call_chunk("ws_1", "web_search", "{}"), text_chunk("After.")},
      tools_and_code());
  EXPECT_EQ(block_events(split.events),
            (std::vector<std::string>{"response_start:", "response:Before.", "response_end:",
                                      "response_start:", "response:After.", "response_end:"}));
  // The unregistered call yields no item of its own, yet the texts on either side of it remain two
  // items and are not joined.
  EXPECT_EQ(item_types(split.output), (std::vector<std::string>{"text", "text"}));
}

// Pieces that carry the same id are joined before their arguments are parsed. In the first case
// `{"ci`, `ty": "Pa` and `ris"}` become `{"city": "Paris"}`; none of the three parses alone, so
// emitting the call early would show up as wrong arguments or a failure.
TEST(XaiStream, ToolCallsAreAssembledByIdAndNeverFlushedHalfDone) {
  // `types` lists every expected item in order, while `first_args` covers only the first tool
  // call.
  struct Case {
    const char* name;
    std::vector<Json> chunks;
    std::vector<std::string> types;
    Json first_args;
  };
  // The last two cases differ in when the arguments are complete. Cut off at `{"city": `, the call
  // has to wait, so the text comes out ahead of it. With `{"city": "Paris"}` already whole, the
  // call is emitted when the text begins and comes first.
  const std::vector<Case> cases = {
      {"one call in three pieces",
       {call_chunk("c1", "get_weather", "{\"ci"), call_chunk("c1", "get_weather", "ty\": \"Pa"),
        call_chunk("c1", "get_weather", "ris\"}")},
       {"tool_call"},
       Json{{"city", "Paris"}}},
      {"two calls, the first added when the second begins",
       {call_chunk("c1", "get_weather", "{\"city\": \"Paris\"}"),
        call_chunk("c2", "get_weather", "{\"city\": \"Oslo\"}")},
       {"tool_call", "tool_call"},
       Json{{"city", "Paris"}}},
      {"text between two pieces of one call",
       {call_chunk("c1", "get_weather", "{\"city\": "), text_chunk("Checking."),
        call_chunk("c1", "get_weather", "\"Paris\"}")},
       {"text", "tool_call"},
       Json{{"city", "Paris"}}},
      {"a whole call closes before the text after it",
       {call_chunk("c1", "get_weather", "{\"city\": \"Paris\"}"), text_chunk("Done.")},
       {"tool_call", "text"},
       Json{{"city", "Paris"}}},
  };
  for (const auto& c : cases) {
    StreamedCall result = streamed(c.chunks, tools_and_code(false));
    EXPECT_EQ(item_types(result.output), c.types) << c.name;
    const Json json = result.output.to_json();
    for (const auto& item : json["outputs"]) {
      if (item["type"] == "tool_call") {
        EXPECT_EQ(item["output"]["args"], c.first_args) << c.name;
        // Stops at the first call because the two-call case has Oslo in its second one, which
        // `first_args` would not match.
        break;
      }
    }
  }
}

TEST(XaiStream, EmptyAndUsageOnlyStreamsGiveOutputsWithoutItems) {
  // A stream that ends without a single chunk is not an error; it gives an empty output.
  StreamedCall empty = streamed({}, {});
  EXPECT_TRUE(empty.output.outputs.empty());
  EXPECT_TRUE(block_events(empty.events).empty());
  EXPECT_FALSE(empty.output.token_usage);

  // A chunk with usage and no `outputs` member must still be read, and it must not open a text
  // block. The 5 prompt tokens are kept even though nothing was generated.
  StreamedCall usage_only =
      streamed({Json::parse(R"({"usage": {"prompt_tokens": 5, "completion_tokens": 0}})")}, {});
  EXPECT_TRUE(usage_only.output.outputs.empty());
  EXPECT_TRUE(block_events(usage_only.events).empty());
  ASSERT_TRUE(usage_only.output.token_usage);
  EXPECT_EQ(usage_only.output.token_usage->input_tokens, 5);
}

TEST(XaiImage, OneTextPromptGivesOneImageAttachment) {
  morv_test::XaiServer server;
  server.completion("xai/images/png.json");
  LMInvokerOptions options;
  // Thinking is switched on to show that it leaves no trace for an image model: the request below
  // has no reasoning field, and neither a thinking item nor a block event appears.
  options.thinking = true;
  auto invoker = invoker_for(server, std::move(options), "grok-2-image");
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  LMOutput output = morv_test::run(invoker->invoke(
      LMInput(std::string("a red dot")), Json{{"n", 1}}, morv_core::EventEmitter({collector})));
  EXPECT_EQ(server.calls()[0].method, "GenerateImage");
  EXPECT_EQ(server.request(0), Json::parse(R"({"prompt": "a red dot", "model": "grok-2-image",
    "n": 1, "format": "IMG_FORMAT_BASE64"})"));
  EXPECT_EQ(item_types(output), (std::vector<std::string>{"attachment"}));
  EXPECT_EQ(output.to_json()["outputs"][0]["output"]["mime_type"], "image/png");
  EXPECT_TRUE(block_events(collector->events()).empty());

  // Three inputs that are not exactly one non-empty text prompt: a system message beside the
  // user's, two text parts in one message, and an empty string.
  for (const auto& input :
       {LMInput(std::vector<Message>{Message::system("Be bold."), Message::user("a red dot")}),
        LMInput(std::vector<Message>{Message::user({std::string("a"), std::string("b")})}),
        LMInput(std::string(""))}) {
    EXPECT_THROW(morv_test::run(invoker->invoke(input)), std::exception);
  }
  // Still only the call from the valid prompt, so the three refusals happened before anything was
  // sent.
  EXPECT_EQ(server.call_count(), 1u);
}

TEST(XaiCalls, StatusesTranslateToTheLibraryErrors) {
  namespace exceptions = morv_inference::exceptions;
  {
    morv_test::XaiServer server;
    // The server answers with this gRPC status in place of a completion, so the failure comes from
    // the service and not from a local timer.
    server.status(4, "Deadline Exceeded");
    EXPECT_THROW(morv_test::run(invoker_for(server)->invoke(LMInput(std::string("Go")))),
                 exceptions::APITimeoutError);
  }
  {
    // The same kind of failure, arriving inside a stream.
    morv_test::XaiServer server;
    // The chunk goes out before the status, so the call fails with part of the answer already
    // received. It must throw and not return "Hel" as if that were the complete output.
    server.status(14, "Connection reset", {text_chunk("Hel")});
    auto invoker = invoker_for(server);
    EXPECT_THROW(streamed_call(*invoker, LMInput(std::string("Go"))),
                 exceptions::APIConnectionError);
  }
}

TEST(XaiCalls, ContextWindowAsksTheModelService) {
  morv_test::XaiServer server;
  server.reply(Json::parse(R"({"name": "grok-4-0709", "max_prompt_length": 256000})"));
  auto window = morv_test::run(invoker_for(server)->get_context_window());
  EXPECT_EQ(server.calls()[0].method, "GetLanguageModel");
  // The lookup uses the configured name, although the service answers with the fuller
  // `grok-4-0709`.
  EXPECT_EQ(server.request(0), (Json{{"name", "grok-4"}}));
  EXPECT_EQ(window.max_input_tokens, 256000);
  // The reply gives only a prompt limit, so the output limit stays unset and is not derived from
  // it.
  EXPECT_FALSE(window.max_output_tokens);
}

}  // namespace
