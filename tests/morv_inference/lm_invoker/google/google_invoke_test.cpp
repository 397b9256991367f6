/*
 * Runs the Google invoker against a loopback server and checks the JSON it sends, the output it
 * reads back and the events it emits. A test queues replies on a ProviderServer, builds an invoker
 * pointed at it, drives the coroutine to its end with morv_test::run, then compares request
 * bodies, outputs and event traces. Replies on one route are served in the order they were queued,
 * so the queueing order has to match the order of the calls. The GoogleOutput fixture takes a
 * shorter path: it hands response JSON straight to process_standard_output and needs its invoker
 * only to fill the translator context.
 */
#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/internal/google/output.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/code_exec_result.hpp"
#include "morv_inference/schema/native_tool.hpp"
#include "tests/morv_inference/lm_invoker/google/google_support.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/run.hpp"

namespace google_invoke_test {

using google_test::comparable_output;
using google_test::event_trace;
using google_test::invoker_for;
using google_test::kGenerate;
using google_test::kStream;
using google_test::LMInvokerOptions;
using morv_core::Json;
using morv_inference::schema::LMInput;
using morv_inference::schema::LMOutput;
using morv_inference::schema::LMTool;
using morv_test::ProviderServer;
namespace output = morv_inference::lm_invoker::internal::google;

LMInput ask(const std::string& text) {
  return LMInput(text);
}

// The handler ignores its arguments and answers "sunny", so the function_response in the second
// request is the same for whichever city the model names. The name, description and schema
// reappear word for word in the expected bodies of the tool loop test; change them together.
LMInvokerOptions with_weather_tool() {
  morv_core::Tool weather("get_weather", std::string("Weather"), Json{{"type", "object"}},
                          [](const Json&) -> boost::asio::awaitable<Json> { co_return "sunny"; });
  LMInvokerOptions options;
  options.tools = std::vector<LMTool>{weather};
  return options;
}

// Keeps a streamed answer together with the trace of the events emitted while it was built, so
// that a test can check both from one call.
struct Streamed {
  LMOutput output;
  std::vector<std::string> trace;
};

// The same answer streamed and complete, through one invoker.
std::pair<Streamed, LMOutput> both_ways(ProviderServer& server, LMInvokerOptions options) {
  // Callers must have queued one reply on kStream and one on kGenerate beforehand, both holding
  // the same answer.
  auto invoker = invoker_for(server, std::move(options));
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  const morv_core::EventEmitter emitter({collector});
  // The lambda's captures live in the closure object, not in the coroutine frame. The closure is a
  // temporary that lasts until the end of this full expression, and run returns only with the
  // finished result, so the references stay valid throughout.
  return morv_test::run([&]() -> boost::asio::awaitable<std::pair<Streamed, LMOutput>> {
    // Passing an emitter is what selects the streaming route; the call after it has none and goes
    // to kGenerate.
    LMOutput streamed = co_await invoker->invoke(ask("Hi"), std::nullopt, emitter);
    LMOutput complete = co_await invoker->invoke(ask("Hi"));
    // The trace is read after both calls, yet it holds only the streamed one's events, because the
    // second call was given no emitter.
    co_return std::pair{Streamed{std::move(streamed), event_trace(*collector)},
                        std::move(complete)};
  }());
}

TEST(GoogleInvoke, ToolLoopSendsTheThoughtSignatureBackWithTheCall) {
  ProviderServer server("");
  // Two replies on one route make the loop: the first asks for the tool, the second answers once
  // the tool's result has been sent.
  server.json("POST", kGenerate, "google/responses/tool-call.json");
  server.json("POST", kGenerate, "google/responses/tool-call-final.json");
  auto invoker = invoker_for(server, with_weather_tool());
  // With 2 as the last argument a single invoke makes both requests and runs the tool between
  // them; the text checked below comes from the second reply.
  auto answer =
      morv_test::run(invoker->invoke(ask("Weather in Paris?"), std::nullopt, std::nullopt, 2));
  EXPECT_EQ(answer.text(), "It is sunny in Paris.");
  // Has to be an ASSERT, since server.body(1) below needs a second request to exist.
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.last_request().header("x-goog-api-key"), "AIza-test-key");
  // Kept as one string because both turns must declare the tools identically. The bodies are
  // compared as text, so key order and spacing count, with tools after contents.
  const std::string tools =
      R"("tools":[{"function_declarations":[{"name":"get_weather","description":"Weather",)"
      R"("parameters_json_schema":{"type":"object"}}]}])";
  EXPECT_EQ(
      server.body(0),
      R"({"contents":[{"role":"user","parts":[{"text":"Weather in Paris?"}]}],)" + tools + "}");
  // The second request replays the user turn, then the model's call, then the tool result. The
  // signature sits beside function_call in the same part, not inside it, and the result is wrapped
  // as {"content": "sunny"} and tied to the call by the function name.
  EXPECT_EQ(
      server.body(1),
      R"({"contents":[{"role":"user","parts":[{"text":"Weather in Paris?"}]},)"
      R"({"role":"model","parts":[{"function_call":{"name":"get_weather","args":{"city":"Paris"}},)"
      R"("thought_signature":"CiQBVKhc7v8AAQID"}]},)"
      R"({"role":"user","parts":[{"function_response":{"name":"get_weather",)"
      R"("response":{"content":"sunny"}}}]}],)" +
          tools + "}");
}

TEST(GoogleInvoke, StandardCallReadsThoughtsUsageAndFinishAndEmitsNothing) {
  ProviderServer server("");
  server.json("POST", kGenerate, "google/google-reasoning.json");
  LMInvokerOptions options;
  options.thinking = true;
  options.default_hyperparameters = Json{{"temperature", 0.2}};
  auto invoker = invoker_for(server, std::move(options));
  auto answer = morv_test::run(invoker->invoke(LMInput(std::vector<morv_inference::schema::Message>{
      morv_inference::schema::Message::system("Be brief."),
      morv_inference::schema::Message::user("How many r's in strawberry?")})));
  // The system message leaves contents and becomes system_instruction. The thinking option and the
  // default temperature come from different places in the options but end up in one
  // generation_config object.
  EXPECT_EQ(
      server.body(0),
      R"({"contents":[{"role":"user","parts":[{"text":"How many r's in strawberry?"}]}],)"
      R"("system_instruction":{"parts":[{"text":"Be brief."}]},)"
      R"("generation_config":{"thinking_config":{"include_thoughts":true},"temperature":0.2}})");
  ASSERT_EQ(answer.outputs.size(), 2u);
  EXPECT_EQ(answer.outputs[0].type, "thinking");
  EXPECT_EQ(answer.thinkings()[0]->thinking.substr(0, 22), "I need to count the le");
  EXPECT_EQ(answer.text(), "There are **3** \"r\"s in the word \"strawberry\".");
  ASSERT_TRUE(answer.token_usage);
  EXPECT_EQ(answer.token_usage->input_tokens, 14);
  // Output tokens include the thinking tokens: of the 196 here, 181 are thinking, which leaves 15
  // for the visible answer.
  EXPECT_EQ(answer.token_usage->output_tokens, 196);
  EXPECT_EQ(answer.token_usage->output_token_details->thinking_tokens, 181);
  EXPECT_EQ(answer.finish_details, Json({{"finish_reason", "STOP"}, {"finish_message", nullptr}}));
}

TEST(GoogleStream, BlocksCloseAtToolCallsAndTheEndAndTheOutputEqualsTheCompleteParse) {
  ProviderServer server("");
  server.sse("POST", kStream, "google/streams/text-call-text.sse");
  server.json("POST", kGenerate, "google/responses/text-call-text.json");
  auto [streamed, complete] = both_ways(server, with_weather_tool());
  // The streamed call is the first one both_ways makes, so it is request 0.
  EXPECT_EQ(server.requests()[0].query, "alt=sse");
  // event_trace numbers ids by first appearance, so #2 after the tool call means a new block with
  // a new id, not the first one reopened. The call itself leaves no event in the trace; it only
  // ends the open text block.
  EXPECT_EQ(streamed.trace,
            (std::vector<std::string>{"response_start#1", "response#1:I will look ",
                                      "response#1:that up.", "response_end#1", "response_start#2",
                                      "response#2:Done.", "response_end#2"}));
  // The two answers come from separate calls, so ids made by the library may differ;
  // comparable_output evens them out before the comparison.
  EXPECT_EQ(comparable_output(streamed.output), comparable_output(complete));
  ASSERT_EQ(streamed.output.tool_calls().size(), 1u);
  // The length is given because the ninth byte is zero: building the string from the literal alone
  // would stop after 8 of the 12 bytes.
  EXPECT_EQ(streamed.output.tool_calls()[0]->data,
            std::string("\x0a\x24\x01\x54\xa8\x5c\xee\xff\x00\x01\x02\x03", 12));
}

TEST(GoogleStream, ThoughtsAreBlocksOfTheirOwnAndCitationsComeLast) {
  ProviderServer server("");
  server.sse("POST", kStream, "google/streams/thought-text-grounding.sse");
  server.json("POST", kGenerate, "google/responses/thought-text-grounding.json");
  LMInvokerOptions options;
  options.thinking = true;
  auto [streamed, complete] = both_ways(server, std::move(options));
  // The thinking block is closed before the response block opens, so the two never overlap.
  // Citations have no events here and show up only in the finished output.
  EXPECT_EQ(streamed.trace,
            (std::vector<std::string>{
                "thinking_start#1",
                "thinking#1:**Checking the date**\n\nI should search for today's date.",
                "thinking_end#1", "response_start#2", "response#2:Today is ",
                "response#2:Wednesday, 16 December 2026.", "response_end#2"}));
  EXPECT_EQ(comparable_output(streamed.output), comparable_output(complete));
  const Json items = comparable_output(streamed.output)["outputs"];
  // Four items: one for each of the two blocks traced above, then the citations from index 2 on.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[2]["type"], "citation");
  EXPECT_EQ(items[3]["output"]["metadata"],
            Json({{"uri", "https://vertexaisearch.cloud.google.com/grounding-api-redirect/AUZIYQF"},
                  {"title", "calendar.example"}}));
  EXPECT_EQ(streamed.output.token_usage->input_tokens, 320);
  EXPECT_EQ(streamed.output.token_usage->output_tokens, 42);
}

TEST(GoogleStream, CodeKeepsTheTextBlockOpenAndInlineDataAddsNothing) {
  ProviderServer server("");
  // Three replies on one route for the three calls below, in this order: text with code in the
  // middle, a blocked prompt, and a stream with no events at all.
  server.sse("POST", kStream, "google/streams/text-code-text.sse");
  server.sse("POST", kStream, "google/streams/issue-19758-prompt-block.sse");
  server.reply("POST", kStream, morv_test::Reply::sse({}));
  LMInvokerOptions options;
  options.tools = std::vector<LMTool>{morv_inference::schema::NativeTool::code_interpreter()};
  auto invoker = invoker_for(server, std::move(options));
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  const morv_core::EventEmitter emitter({collector});
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    LMOutput answer = co_await invoker->invoke(ask("2 + 2?"), std::nullopt, emitter);
    // Unlike a function call, code does not end the text around it. Block #2 opens and closes
    // while #1 is still open, and the text after the code goes on under id #1.
    EXPECT_EQ(event_trace(*collector),
              (std::vector<std::string>{"response_start#1", "response#1:Let me compute that. ",
                                        "code_start#2", "code#2:print(2 + 2)\n", "code_end#2",
                                        "response#1:The answer is 4.", "response_end#1"}));
    // The two stretches of text are joined into one item. The code block ended first and so is
    // item 0, ahead of the text whose block closed last.
    EXPECT_EQ(answer.outputs.size(), 2u);
    auto code = answer.code_exec_results();
    // ASSERT macros expand to a plain return, which a coroutine may not contain, so the guard
    // before code[0] is written out with co_return.
    if (code.size() != 1u) {
      ADD_FAILURE() << "code items: " << code.size();
      co_return;
    }
    EXPECT_EQ(code[0]->code, "print(2 + 2)\n");
    EXPECT_EQ(code[0]->output.size(), 1u);
    EXPECT_EQ(answer.outputs[1].type, "text");
    EXPECT_EQ(answer.text(), "Let me compute that. The answer is 4.");
    EXPECT_TRUE(answer.attachments().empty());
    EXPECT_EQ(answer.token_usage->input_tokens, 51);

    // Cleared here so that the last check of the test covers the blocked and the empty call
    // together.
    collector->clear();
    // A blocked prompt is not thrown as an error: the caller gets an answer without outputs or
    // usage, and the reason is found in finish_details.
    LMOutput blocked = co_await invoker->invoke(ask("..."), std::nullopt, emitter);
    EXPECT_TRUE(blocked.outputs.empty());
    EXPECT_FALSE(blocked.token_usage);
    EXPECT_EQ(blocked.finish_details,
              Json({{"finish_reason", "PROHIBITED_CONTENT"}, {"finish_message", nullptr}}));

    LMOutput empty = co_await invoker->invoke(ask("..."), std::nullopt, emitter);
    EXPECT_TRUE(empty.outputs.empty());
    // With no finish reason received, finish_details is an empty object, not one with null values.
    EXPECT_EQ(empty.finish_details, Json::object());
    // Neither call produced content, so not even a start or end event may have been emitted.
    EXPECT_TRUE(collector->events().empty());
  }());
}

// Usage that is no object reads as no counts, streamed as in a complete
// answer; it never fails the call that answered.
TEST(GoogleStream, UsageThatIsNoObjectLeavesTheAnswerWhole) {
  ProviderServer server("");
  // Each value is pasted raw into the JSON below, so the inner quotes make the second one a JSON
  // string. The three replies are used up by the three calls of the later loop; keep the two
  // counts equal.
  for (const char* usage : {"null", "\"unavailable\"", "[]"}) {
    const std::string last = std::string("data: {\"candidates\": [{\"content\": {\"parts\": ") +
                             "[{\"text\": \"there.\"}], \"role\": \"model\"}, " +
                             "\"finishReason\": \"STOP\"}], \"usageMetadata\": " + usage + "}\n\n";
    // The text is split over two events and only the last has the finish reason and the usage, so
    // the bad usage arrives when "Hello " has already been streamed.
    server.reply("POST", kStream,
                 morv_test::Reply::sse({"data: {\"candidates\": [{\"content\": {\"parts\": "
                                        "[{\"text\": \"Hello \"}], \"role\": \"model\"}}]}\n\n",
                                        last}));
  }
  auto invoker = invoker_for(server);
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  const morv_core::EventEmitter emitter({collector});
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      LMOutput answer = co_await invoker->invoke(ask("Hi"), std::nullopt, emitter);
      EXPECT_EQ(answer.text(), "Hello there.");
      // The reply has no finishMessage; the key is still present in the details, as null.
      EXPECT_EQ(answer.finish_details,
                Json({{"finish_reason", "STOP"}, {"finish_message", nullptr}}));
      // An EXPECT followed by an if, since ASSERT cannot be used in a coroutine. Usage is present
      // with zero counts here, not absent.
      EXPECT_TRUE(answer.token_usage);
      if (answer.token_usage) {
        EXPECT_EQ(answer.token_usage->input_tokens, 0);
        EXPECT_EQ(answer.token_usage->output_tokens, 0);
      }
    }
  }());
}

// Feeds response JSON to the complete-answer parser without any HTTP call. The context it builds
// holds a raw pointer taken from invoker_, so it must not be used after the fixture is gone.
class GoogleOutput : public ::testing::Test {
 protected:
  morv_inference::lm_invoker::internal::TranslatorContext context(bool image_generation = false) {
    return {.invoker = invoker_.get(),
            .has_response_schema = false,
            .has_function_tools = true,
            .thinking_enabled = false,
            .image_generation = image_generation};
  }
  // Both arguments may be temporaries of the calling test: run finishes the coroutine before parse
  // returns, while they are still alive.
  LMOutput parse(const Json& response,
                 const morv_inference::lm_invoker::internal::TranslatorContext& context) {
    return morv_test::run(output::process_standard_output(response, context));
  }
  // Wraps parts as a model turn. The entries of extra are set beside content, so a key named
  // "content" in extra would replace the parts.
  static Json candidate(Json parts, Json extra = Json::object()) {
    Json candidate = {{"content", {{"parts", std::move(parts)}, {"role", "model"}}}};
    for (auto& [name, value] : extra.items())
      candidate[name] = value;
    return candidate;
  }

  // Must be declared before invoker_, whose initializer reads it.
  ProviderServer server_{""};
  std::shared_ptr<google_test::GoogleLMInvoker> invoker_ = invoker_for(server_);
};

TEST_F(GoogleOutput, UsageCountsAndTheInvalidUsagePath) {
  struct Case {
    Json usage;
    // Empty means that the usage must be rejected as invalid.
    std::optional<std::array<std::int64_t, 4>> expected;  // input, output, cached, thinking
  };
  // In the first case input is 100 + 20 = 120 and output is 50 + 30 = 80, while 40 cached and 30
  // thinking are reported as shares of those sums. Missing counts read as 0. The last two are
  // invalid: 40 cached tokens cannot fit in an input of 10, and "12" is a string, not a number.
  const std::vector<Case> cases = {
      {{{"promptTokenCount", 100},
        {"toolUsePromptTokenCount", 20},
        {"candidatesTokenCount", 50},
        {"thoughtsTokenCount", 30},
        {"cachedContentTokenCount", 40}},
       std::array<std::int64_t, 4>{120, 80, 40, 30}},
      {{{"promptTokenCount", 9}, {"candidatesTokenCount", 4}},
       std::array<std::int64_t, 4>{9, 4, 0, 0}},
      {nullptr, std::array<std::int64_t, 4>{0, 0, 0, 0}},
      {{{"promptTokenCount", 10}, {"cachedContentTokenCount", 40}}, std::nullopt},
      {{{"promptTokenCount", "12"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    Json response = {{"candidates",
                      {candidate({{{"text", "ok"}}},
                                 {{"finishReason", "MAX_TOKENS"}, {"finishMessage", "cut"}})}}};
    // The null case leaves the key out entirely; the streaming test above covers a null that is
    // really sent.
    if (!c.usage.is_null())
      response["usageMetadata"] = c.usage;
    LMOutput result = parse(response, context());
    EXPECT_EQ(result.text(), "ok");
    EXPECT_EQ(result.finish_details,
              Json({{"finish_reason", "MAX_TOKENS"}, {"finish_message", "cut"}}));
    // Invalid usage costs only the counts: text and finish details were already checked as intact,
    // and the metadata records the status.
    if (!c.expected) {
      EXPECT_FALSE(result.token_usage) << c.usage.dump();
      EXPECT_EQ(result.metadata.value("morv.usage.status", Json()), "invalid")
          << result.metadata.dump();
      continue;
    }
    ASSERT_TRUE(result.token_usage) << c.usage.dump();
    const auto& [input, out, cached, thinking] = *c.expected;
    EXPECT_EQ(result.token_usage->input_tokens, input);
    EXPECT_EQ(result.token_usage->output_tokens, out);
    EXPECT_EQ(result.token_usage->input_token_details->cached_tokens, cached);
    EXPECT_EQ(result.token_usage->output_token_details->thinking_tokens, thinking);
  }
  // No finish reason yet: nothing is set.
  LMOutput pending = parse({{"candidates", {candidate({{{"text", "x"}}})}},
                            {"usageMetadata", {{"promptTokenCount", 3}}}},
                           context());
  EXPECT_FALSE(pending.token_usage);
  EXPECT_EQ(pending.finish_details, Json::object());
}

TEST_F(GoogleOutput, CitationsCodeResultsToolCallsAndImages) {
  const Json grounding = {{"groundingChunks",
                           {{{"retrievedContext",
                              {{"uri", "gs://bucket/a.pdf"},
                               {"title", "a.pdf"},
                               {"text", "Passage."},
                               {"fileSearchStore", "fileSearchStores/s"}}},
                             {"web", {{"uri", "https://example.com"}, {"title", "Example"}}}}}}};
  // Both executions share the id c1, and their results arrive in reverse order. The id "zz"
  // belongs to no execution. The grounding is attached to both candidates to show that it is not
  // cited twice.
  Json response = {
      {"candidates",
       {candidate({{{"executableCode", {{"id", "c1"}, {"code", "a()"}}}},
                   {{"executableCode", {{"id", "c1"}, {"code", "b()"}}}},
                   {{"codeExecutionResult", {{"id", "c1"}, {"output", "from b"}}}},
                   {{"codeExecutionResult", {{"id", "c1"}, {"output", "from a"}}}},
                   {{"codeExecutionResult", {{"id", "zz"}, {"output", "lost"}}}},
                   {{"functionCall", {{"name", "get_weather"}, {"args", {{"city", "Rome"}}}}}},
                   {{"functionCall", {{"name", "get_weather"}, {"args", {{"city", "Oslo"}}}}}},
                   {{"inlineData", {{"mimeType", "image/png"}, {"data", "iVBORw0KGgo="}}}},
                   {{"text", ""}}},
                  {{"groundingMetadata", grounding}}),
        candidate({{{"text", "second"}}}, {{"groundingMetadata", grounding}})}}};
  LMOutput plain = parse(response, context());
  auto code = plain.code_exec_results();
  ASSERT_EQ(code.size(), 2u);
  // A result goes to the latest execution of its id that still waits for one: "from b" fills the
  // second, which leaves the first for "from a". The result for "zz" is dropped.
  EXPECT_EQ(code[0]->output,
            std::vector<morv_inference::schema::CodeExecOutput>{std::string("from a")});
  EXPECT_EQ(code[1]->output,
            std::vector<morv_inference::schema::CodeExecOutput>{std::string("from b")});
  // The id c1 from the response serves only for matching and is not passed on.
  EXPECT_EQ(code[0]->id, "");
  auto calls = plain.tool_calls();
  ASSERT_EQ(calls.size(), 2u);
  // The response gives this call no id, so the function name stands in for it.
  EXPECT_EQ(calls[1]->id, "get_weather");
  EXPECT_EQ(calls[1]->args, Json({{"city", "Oslo"}}));
  EXPECT_EQ(calls[1]->data, std::nullopt);
  EXPECT_TRUE(plain.attachments().empty());
  EXPECT_EQ(plain.text(), "second");
  const Json items = comparable_output(plain)["outputs"];
  // Two code items, two calls, the text "second" and two citations make 7. The empty text, the
  // image and the repeated grounding add nothing.
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[5]["output"]["content"], "Passage.");
  EXPECT_EQ(items[5]["output"]["metadata"], Json({{"uri", "gs://bucket/a.pdf"},
                                                  {"title", "a.pdf"},
                                                  {"file_search_store", "fileSearchStores/s"}}));
  // The web source has a title and an address but no passage, so its content is empty, not
  // missing.
  EXPECT_EQ(items[6]["output"]["content"], "");

  // The same response with image_generation set as the only difference: now the inline image is
  // kept as an attachment.
  LMOutput painted = parse(response, context(true));
  ASSERT_EQ(painted.attachments().size(), 1u);
  EXPECT_EQ(painted.attachments()[0]->mime_type, "image/png");

  Json unsigned_call = {{"candidates",
                         {candidate({{{"functionCall", {{"name", "f"}, {"args", Json::object()}}},
                                      {"thoughtSignature", "<redacted>"}}})}}};
  // The whole parse fails on this signature; the call is not returned with the signature left off.
  EXPECT_THROW(parse(unsigned_call, context()), std::exception);
}

TEST(GoogleStructuredOutput, TextBecomesTheSchemasObjectOrATypeError) {
  ProviderServer server("");
  // The first answer wraps its object in a Markdown code fence, which has to be removed before the
  // text can be read as JSON.
  server.reply(
      "POST", kGenerate,
      morv_test::Reply::json(
          {{"candidates",
            {{{"content", {{"parts", {{{"text", "```json\n{\"city\": \"Paris\"}\n```"}}}}}},
              {"finishReason", "STOP"}}}}}));
  // Valid JSON, but an array where the schema asks for an object, so reading it must fail although
  // the text parses.
  server.reply(
      "POST", kGenerate,
      morv_test::Reply::json(
          {{"candidates",
            {{{"content", {{"parts", {{{"text", "[1, 2]"}}}}}}, {"finishReason", "STOP"}}}}}));
  LMInvokerOptions options;
  options.response_schema =
      Json{{"title", "City"}, {"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}};
  auto invoker = invoker_for(server, std::move(options));
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    LMOutput answer = co_await invoker->invoke(ask("Where?"));
    EXPECT_EQ(answer.outputs.size(), 1u);
    EXPECT_EQ(answer.outputs[0].type, "structured");
    bool failed = false;
    try {
      co_await invoker->invoke(ask("Where?"));
    } catch (const std::exception&) {
      failed = true;
    }
    EXPECT_TRUE(failed);
  }());
  // The schema is sent unchanged under response_json_schema, and the JSON mime type is added
  // without the caller setting it.
  EXPECT_EQ(server.requests()[0].json()["generation_config"],
            Json({{"response_json_schema",
                   {{"title", "City"},
                    {"type", "object"},
                    {"properties", {{"city", {{"type", "string"}}}}}}},
                  {"response_mime_type", "application/json"}}));
}

}  // namespace google_invoke_test
