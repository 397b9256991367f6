/*
 * Drives the invoker end to end against a local ProviderServer that replays fixtures, and checks
 * both the request that goes out and the LMOutput or error that comes back. A test registers
 * replies for kPath, builds an invoker from args_for and invoker_for, then calls it through invoke
 * for whole answers or invoke_streaming for answers sent as server events. Where one test
 * registers several replies, its calls take them in registration order, so the two orders must be
 * kept in step. Many request bodies are compared as exact text, which pins member order as well as
 * content.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "morv_core/event_emitter.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/internal/openai_chat_completions/output.hpp"
#include "morv_inference/lm_invoker/openai_chat_completions_lm_invoker.hpp"
#include "platform/raw_provider_error.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using morv_core::Json;
using morv_inference::lm_invoker::LMInvokerOptions;
using morv_inference::lm_invoker::OpenAIChatCompletionsArgs;
using morv_inference::lm_invoker::OpenAIChatCompletionsLMInvoker;
using morv_inference::schema::LMInput;
using morv_inference::schema::LMOutput;
using morv_test::ProviderServer;

// The invoker appends this path to its base URL, so replies registered under it are the ones its
// requests meet.
constexpr const char* kPath = "/chat/completions";

// Points the client at the test server with a fixed key, which the first test expects back in the
// Authorization header. Tests about keys or raw responses change a copy of this before creating
// their own invoker.
OpenAIChatCompletionsArgs args_for(const ProviderServer& server) {
  OpenAIChatCompletionsArgs args;
  args.api_key = morv_core::SecretString("sk-test");
  args.base_url = server.base_url();
  return args;
}

// The options and the model name are taken by value and moved on, so a caller that passes its
// options with std::move must not read them afterwards.
std::shared_ptr<OpenAIChatCompletionsLMInvoker> invoker_for(const ProviderServer& server,
                                                            LMInvokerOptions options = {},
                                                            std::string model = "gpt-4o-mini") {
  return OpenAIChatCompletionsLMInvoker::create(std::move(model), args_for(server),
                                                std::move(options));
}

// Blocks until the coroutine is done, so a provider failure surfaces here as an ordinary exception
// that the EXPECT_THROW family can see.
LMOutput invoke(OpenAIChatCompletionsLMInvoker& invoker, const std::string& text) {
  return morv_test::run(invoker.invoke(LMInput(text)));
}

// The final output of a streamed call next to the events seen on the way. The events are shared
// pointers, so they outlive the collector that gathered them.
struct Streamed {
  LMOutput output;
  std::vector<std::shared_ptr<const morv_core::Event>> events;
};

// Passing an event emitter is what makes this a streamed call; the plain helper passes none and
// its request says "stream":false.
Streamed invoke_streaming(OpenAIChatCompletionsLMInvoker& invoker, const std::string& text) {
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  Streamed streamed;
  // The collector is shared with the emitter, so it can still be read once the call has returned.
  streamed.output = morv_test::run(
      invoker.invoke(LMInput(text), std::nullopt, morv_core::EventEmitter({collector})));
  // Only text and thinking events are kept, in the order they were emitted. Events of other types
  // are dropped here, so an empty list means no text or thinking events, not that nothing was
  // emitted.
  for (const auto& event : collector->events()) {
    if (event->type.starts_with("response") || event->type.starts_with("thinking")) {
      streamed.events.push_back(event);
    }
  }
  return streamed;
}

// The schema matters as much as the callback: "days" is declared an integer, which the normalising
// test relies on. The callback ignores its arguments and answers "sunny", the text the tool loop
// test looks for in its second request.
morv_core::Tool weather_tool() {
  return morv_core::Tool("get_weather", std::string("Weather of a city"),
                         Json::parse(R"({"type":"object","properties":{"city":{"type":"string"},)"
                                     R"("days":{"type":"integer"}},"required":["city"]})"),
                         [](const Json&) -> boost::asio::awaitable<Json> { co_return "sunny"; });
}

// Covers the whole path of a simple answer: model id, request body, key header, text, finish
// reason and the split of the token counts.
TEST(OpenAIChatCompletionsInvoker, PlainTextWithUsageAndFinishDetails) {
  ProviderServer server;
  server.json("POST", kPath, "openai_chat_completions/openai-text.json");
  auto invoker = invoker_for(server, {}, "o4-mini");
  // The model id joins provider, base URL and model name, so the same model on two servers has two
  // different ids.
  EXPECT_EQ(invoker->model_id(), "openai-chat-completions/" + server.base_url() + ":o4-mini");
  LMOutput output = invoke(*invoker, "Hi");

  EXPECT_EQ(
      server.body(0),
      R"({"model":"o4-mini","messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}],"stream":false})");
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(output.text(), "Hello! How can I help you today?");
  EXPECT_EQ(output.finish_details, Json({{"finish_reason", "stop"}}));
  ASSERT_TRUE(output.token_usage);
  // The details split the totals without remainder: 30 cached and 70 uncached make the 100 input
  // tokens, 20 thinking and 30 response tokens make the 50 output tokens.
  EXPECT_EQ(output.token_usage->input_tokens, 100);
  EXPECT_EQ(output.token_usage->output_tokens, 50);
  ASSERT_TRUE(output.token_usage->input_token_details);
  EXPECT_EQ(output.token_usage->input_token_details->cached_tokens, 30);
  EXPECT_EQ(output.token_usage->input_token_details->uncached_tokens, 70);
  ASSERT_TRUE(output.token_usage->output_token_details);
  EXPECT_EQ(output.token_usage->output_token_details->thinking_tokens, 20);
  EXPECT_EQ(output.token_usage->output_token_details->response_tokens, 30);
  // The raw body is kept only on request; RawResponseOnlyWhenAsked reads the same fixture with the
  // option on.
  EXPECT_FALSE(output.metadata.contains("raw_response"));
}

// A turn with reasoning, text and a tool call, then the answer: the second
// request carries the whole turn back, the result as a "tool" message.
TEST(OpenAIChatCompletionsInvoker, ToolLoopSendsTheWholeTurnBack) {
  ProviderServer server;
  // Two replies for one call: the first asks for the tool, the second is the final answer after
  // the tool has run.
  server.json("POST", kPath, "openai_chat_completions/vllm-reasoning-tool.json");
  server.json("POST", kPath, "openai_chat_completions/openai-tool-final.json");
  LMInvokerOptions options;
  options.tools = std::vector<morv_inference::schema::LMTool>{weather_tool()};
  options.thinking = true;
  auto invoker = invoker_for(server, std::move(options), "Qwen/Qwen3-8B");
  // Calls the invoker directly because the helper has no room for the fourth argument.
  LMOutput output = morv_test::run(
      invoker->invoke(LMInput(std::string("Weather in Paris?")), std::nullopt, std::nullopt, 2));
  EXPECT_EQ(output.text(), "It is sunny in Paris.");
  ASSERT_EQ(server.request_count(), 2u);
  // Both requests carry the same tools, so the text is written once and appended to each expected
  // body. Thinking is switched on without an effort, and no reasoning setting appears in either
  // body.
  const std::string tools =
      R"("tools":[{"type":"function","function":{"name":"get_weather","description":"Weather of a city",)"
      R"("parameters":{"type":"object","properties":{"city":{"type":"string"},"days":{"type":"integer"}},"required":["city"]}}}])";
  EXPECT_EQ(
      server.body(0),
      R"({"model":"Qwen/Qwen3-8B","messages":[{"role":"user","content":[{"type":"text","text":"Weather in Paris?"}]}],"stream":false,)" +
          tools + "}");
  // The arguments go back in their normalised form: the fixture sends "days" as text, while this
  // body holds the number 3. The assistant message and the tool message carry the same id, which
  // ties the result to its call.
  EXPECT_EQ(
      server.body(1),
      R"({"model":"Qwen/Qwen3-8B","messages":[{"role":"user","content":[{"type":"text","text":"Weather in Paris?"}]},)"
      R"({"role":"assistant","content":"Let me check that for you.","tool_calls":[{"id":"chatcmpl-tool-5c2e8f1a9b3d4e7f","type":"function",)"
      R"("function":{"name":"get_weather","arguments":"{\"city\": \"Paris\", \"days\": 3}"}}],)"
      R"("reasoning_content":"The user wants the weather in Paris. I should call get_weather."},)"
      R"({"role":"tool","tool_call_id":"chatcmpl-tool-5c2e8f1a9b3d4e7f","content":"sunny"}],"stream":false,)" +
          tools + "}");
}

// Two replies are read by an invoker that has tools, then one by an invoker that has none. In a
// whole response, calls are turned into outputs only in the first case.
TEST(OpenAIChatCompletionsInvoker, ToolCallsAreParsedAndNormalisedOnlyWithTools) {
  ProviderServer server;
  server.json("POST", kPath, "openai_chat_completions/openai-tool-calls.json");
  server.json("POST", kPath, "openai_chat_completions/vllm-reasoning-tool.json");
  LMInvokerOptions options;
  options.tools = std::vector<morv_inference::schema::LMTool>{weather_tool()};
  auto invoker = invoker_for(server, std::move(options));
  LMOutput output = invoke(*invoker, "Weather and time?");
  auto calls = output.tool_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]->id, "call_Wq8f3JvN0bXk2LmA5cRt7YhE");
  EXPECT_EQ(calls[0]->name, "get_weather");
  EXPECT_EQ(calls[0]->args, Json({{"city", "Paris"}}));
  // The second call's arguments come out as an empty object, not as null, so a tool can read them
  // like any other mapping.
  EXPECT_EQ(calls[1]->args, Json::object());
  EXPECT_EQ(output.finish_details["finish_reason"], "tool_calls");

  // "days" is declared an integer but arrives as text; "city" stays text.
  LMOutput normalised = invoke(*invoker, "Weather?");
  ASSERT_EQ(normalised.tool_calls().size(), 1u);
  EXPECT_EQ(normalised.tool_calls()[0]->args, Json({{"city", "Paris"}, {"days", 3}}));
  // The same fixture does hold reasoning, as the next test shows; it is left out because thinking
  // was not switched on here.
  EXPECT_TRUE(normalised.thinkings().empty());

  // The fixture with two calls again, now without tools in the options: the same body yields no
  // tool calls.
  ProviderServer plain;
  plain.json("POST", kPath, "openai_chat_completions/openai-tool-calls.json");
  EXPECT_TRUE(invoke(*invoker_for(plain), "Weather?").tool_calls().empty());
}

// Servers name the reasoning member differently, and each case feeds one such reply. The second
// and third cases share a fixture and differ only in the option, so the option alone decides
// whether the reasoning appears.
TEST(OpenAIChatCompletionsInvoker, ReasoningFromEitherMemberOnlyWhileThinking) {
  struct Case {
    std::string fixture;
    bool thinking;
    // Empty means that no thinking item is expected at all, not one with empty text.
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"vllm-reasoning-tool.json", true,
       "The user wants the weather in Paris. I should call get_weather."},
      {"ollama-reasoning.json", true, "2 plus 2 is 4."},
      {"ollama-reasoning.json", false, ""},
      {"deepseek-tool-call.json", true,
       "The user asks about weather in San Francisco. I'll call the weather tool."},
  };
  for (const auto& c : cases) {
    ProviderServer server;
    server.json("POST", kPath, "openai_chat_completions/" + c.fixture);
    LMInvokerOptions options;
    options.thinking = c.thinking;
    // The temporary invoker lives until the end of the full expression, which is long enough
    // because invoke blocks until the answer is there.
    LMOutput output = invoke(*invoker_for(server, std::move(options)), "Think");
    for (const auto& item : output.outputs) {
      // DeepSeek sends "content": "" beside its tool calls: no empty text.
      EXPECT_FALSE(item.type == "text" && std::get<std::string>(item.output).empty()) << c.fixture;
    }
    auto thinkings = output.thinkings();
    if (c.expected.empty()) {
      EXPECT_TRUE(thinkings.empty()) << c.fixture;
    } else {
      // ASSERT rather than EXPECT, since the next line indexes the first element.
      ASSERT_EQ(thinkings.size(), 1u) << c.fixture;
      EXPECT_EQ(thinkings[0]->thinking, c.expected);
      // Reasoning has to stand before the text and tool calls of the same answer.
      EXPECT_EQ(output.outputs.front().type, "thinking");
    }
  }
}

// The one registered reply serves both calls; the test is about the requests, not the answers.
TEST(OpenAIChatCompletionsInvoker, ThinkingEffortAndArgumentsReachTheRequest) {
  ProviderServer server;
  server.json("POST", kPath, "openai_chat_completions/openai-text.json");
  LMInvokerOptions options;
  // The effort is given twice on purpose. The explicit "high" wins over "low" in the extra
  // arguments, while max_completion_tokens, which has no rival, passes through.
  options.thinking = morv_inference::schema::ThinkingConfig::create(
      true, "high", Json{{"reasoning_effort", "low"}, {"max_completion_tokens", 900}});
  invoke(*invoker_for(server, std::move(options), "o4-mini"), "Hi");
  auto body = server.last_request().json();
  EXPECT_EQ(body["reasoning_effort"], "high");
  EXPECT_EQ(body["max_completion_tokens"], 900);

  LMInvokerOptions disabled;
  // An effort on a disabled config must not leak into the request, so the member is absent rather
  // than set to some low value.
  disabled.thinking = morv_inference::schema::ThinkingConfig::create(false, "high");
  invoke(*invoker_for(server, std::move(disabled), "o4-mini"), "Hi");
  EXPECT_FALSE(server.last_request().json().contains("reasoning_effort"));
}

// The refusal becomes the text of the answer, so a caller that reads only text() still sees why
// there is no result.
TEST(OpenAIChatCompletionsInvoker, RefusalWinsOverContent) {
  ProviderServer server;
  server.json("POST", kPath, "openai_chat_completions/openai-refusal.json");
  LMOutput output = invoke(*invoker_for(server), "Something bad");
  EXPECT_EQ(output.text(), "I'm sorry, I can't help with that.");
}

// Three answers go through one schema: clean JSON, JSON wrapped in prose and a code fence, and
// text nested too deeply to parse.
TEST(OpenAIChatCompletionsInvoker, StructuredOutputSendsAStrictSchemaAndRepairsTheAnswer) {
  ProviderServer server;
  server.json("POST", kPath, "openai_chat_completions/openai-structured.json");
  // Valid JSON, but with a sentence before it and a fence around it, so parsing the content as it
  // stands would fail.
  server.reply(
      "POST", kPath,
      morv_test::Reply::json(Json::parse(
          R"({"id":"c2","object":"chat.completion","created":1,"model":"m",)"
          R"("choices":[{"index":0,"message":{"role":"assistant","content":"Here you go:\n```json\n{\"name\": \"Ada\", \"born\": 1815}\n```"},"finish_reason":"stop"}]})")));
  LMInvokerOptions options;
  // The schema is deliberately not strict: its title has a space, nothing is required, and "born"
  // may be null and has a default.
  options.response_schema = morv_inference::schema::ResponseSchema(Json::parse(
      R"({"title":"Person record","type":"object","properties":{"name":{"type":"string"},)"
      R"("born":{"anyOf":[{"type":"integer"},{"type":"null"}],"default":null}}})"));
  auto invoker = invoker_for(server, std::move(options), "gpt-4o");
  LMOutput output = invoke(*invoker, "Who?");
  // Shows how the schema is rewritten before sending. "Person record" becomes the name
  // "Person_record", "born" shrinks from integer-or-null with a default to a plain integer, both
  // properties become required, and additional properties are forbidden.
  EXPECT_EQ(
      server.body(0),
      R"({"model":"gpt-4o","messages":[{"role":"user","content":[{"type":"text","text":"Who?"}]}],"stream":false,)"
      R"("response_format":{"type":"json_schema","json_schema":{"name":"Person_record","strict":true,)"
      R"("schema":{"title":"Person record","type":"object","properties":{"name":{"type":"string"},"born":{"type":"integer"}},)"
      R"("required":["name","born"],"additionalProperties":false}}}})");
  // The parsed object replaces the text; there is no second item with the raw string.
  ASSERT_EQ(output.outputs.size(), 1u);
  EXPECT_EQ(output.outputs[0].type, "structured");
  EXPECT_EQ(std::get<Json>(output.outputs[0].output),
            Json({{"name", "Ada Lovelace"}, {"born", 1815}}));

  // The second call gets the fenced reply, and only the object inside the fence is left.
  LMOutput repaired = invoke(*invoker, "Who?");
  EXPECT_EQ(std::get<Json>(repaired.outputs.at(0).output), Json({{"name", "Ada"}, {"born", 1815}}));

  // A model's answer nested past any sane depth fails the call, never the stack.
  Json deep =
      Json::parse(morv_test::read_fixture("openai_chat_completions/openai-structured.json"));
  // Only the content is replaced, so the envelope around it stays well formed and the failure
  // comes from reading 200000 opening brackets as structured output.
  deep["choices"][0]["message"]["content"] = std::string(200000, '[');
  ProviderServer deep_server;
  deep_server.reply("POST", kPath, morv_test::Reply::json(deep));
  LMInvokerOptions deep_options;
  // Takes the schema from the first invoker, so the deep answer is held to the same shape as the
  // two before it.
  deep_options.response_schema = invoker->response_schema();
  EXPECT_ANY_THROW(invoke(*invoker_for(deep_server, std::move(deep_options)), "Who?"));
}

// A server that is not there: the error keeps its own message, and its cause
// (in the trace) names the address that refused.
TEST(OpenAIChatCompletionsInvoker, ARefusedConnectionNamesTheAddressInItsCause) {
  boost::asio::io_context context;
  // Port 0 lets the system choose a free port. The number has to be read before the close, and the
  // close leaves nothing listening there, which is what makes the connection refused.
  boost::asio::ip::tcp::acceptor probe(context, {boost::asio::ip::address_v4::loopback(), 0});
  const std::string origin = "http://127.0.0.1:" + std::to_string(probe.local_endpoint().port());
  probe.close();
  OpenAIChatCompletionsArgs args;
  args.api_key = morv_core::SecretString("sk-test");
  // The base URL has its own path this time, so the address in the trace must show "/v1" followed
  // by the endpoint path.
  args.base_url = origin + "/v1";
  auto invoker = OpenAIChatCompletionsLMInvoker::create("my-model", std::move(args), {});
  try {
    invoke(*invoker, "Hi");
    // Reached only if the call succeeds. An exception of another type is not caught below and
    // fails the test as well.
    ADD_FAILURE() << "no error";
  } catch (const morv_inference::exceptions::APIConnectionError& error) {
    EXPECT_EQ(error.debug_info().at("original_message"), "Connection error.");
    const std::string trace = error.debug_info().at("traceback").get<std::string>();
    // The trace holds two levels, the transport error with the full address and the client error
    // with its short message. Both are searched for as substrings because the rest of the trace
    // may change.
    EXPECT_NE(trace.find("httpx.ConnectError: Could not connect to " + origin +
                         "/v1/chat/completions: Connection refused"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("openai.APIConnectionError: Connection error."), std::string::npos);
  }
}

// The error sits in an "error" member of the reply body. The test goes first through the invoker,
// then straight to the function that raises from that member.
TEST(OpenAIChatCompletionsInvoker, EmbeddedRateLimitRaisesTheRateLimitError) {
  ProviderServer server;
  server.json("POST", kPath, "openai_chat_completions/openrouter-rate-limited.json");
  auto invoker = invoker_for(server);
  try {
    invoke(*invoker, "Hi");
    ADD_FAILURE() << "no error";
  } catch (const morv_inference::exceptions::ProviderRateLimitError& error) {
    // The trailing space belongs to the provider's message and is kept.
    EXPECT_EQ(error.debug_info().at("original_message"),
              "Rate limit exceeded: free-models-per-min. ");
  }
  // The provider error under it carries the code as its HTTP status.
  try {
    // Called with the inner error object, not with the whole reply.
    morv_inference::lm_invoker::internal::openai_chat_completions::raise_if_response_error(
        Json::parse(morv_test::read_fixture(
            "openai_chat_completions/openrouter-rate-limited.json"))["error"]);
    ADD_FAILURE() << "no error";
  } catch (const platform::RawProviderError& error) {
    // The code is available in two forms, as the number 429 for the status and as the text "429"
    // for the code.
    EXPECT_EQ(error.status_code(), 429);
    EXPECT_EQ(error.code(), "429");
  }
}

// A cached count of 20 cannot be part of an input of 10. The counts are dropped rather than
// corrected, the answer is still returned, and the reason is recorded both in the metadata and in
// a warning.
TEST(OpenAIChatCompletionsInvoker, ContradictoryUsageLeavesTheAnswerWithoutUsage) {
  ProviderServer server;
  server.json("POST", kPath, "openai_chat_completions/invalid-usage.json");
  auto invoker = invoker_for(server, {}, "local-model");
  // Must exist before the call, or the warning would be logged with nobody capturing it.
  morv_core::LogCapture capture;
  LMOutput output = invoke(*invoker, "Hi");
  EXPECT_EQ(output.text(), "Hi");
  EXPECT_FALSE(output.token_usage);
  EXPECT_EQ(output.metadata["morv.usage.status"], "invalid");
  const std::string reason =
      "Cached tokens (20) plus cache write tokens (0) cannot be greater than input tokens (10).";
  EXPECT_EQ(output.metadata["morv.usage.invalid_reason"], reason);
  // Exactly one warning, naming the model id, so the faulty server can be found from the log
  // alone.
  EXPECT_EQ(capture.count(morv_core::LogLevel::kWarning,
                          "Invalid token usage from '" + invoker->model_id() + "': " + reason +
                              "; returning the response without usage analytics."),
            1u);
}

TEST(OpenAIChatCompletionsInvoker, AServerThatSendsNoUsageStillAnswers) {
  // The whole answer is registered first and the stream second, matching the order of the two
  // calls below.
  ProviderServer server;
  server.json("POST", kPath, "openai_chat_completions/selfhosted-no-usage.json");
  server.sse("POST", kPath, "openai_chat_completions/selfhosted-no-usage.sse");
  auto invoker = invoker_for(server, {}, "local-model");
  LMOutput output = invoke(*invoker, "Hi");
  EXPECT_EQ(output.text(), "Hi there!");
  EXPECT_FALSE(output.token_usage);
  // Missing usage is not the same as invalid usage: no status is recorded, so the two can be told
  // apart in the metadata.
  EXPECT_FALSE(output.metadata.contains("morv.usage.status"));
  auto streamed = invoke_streaming(*invoker, "Hi");
  EXPECT_EQ(streamed.output.text(), "Hi there!");
  EXPECT_FALSE(streamed.output.token_usage);
  EXPECT_EQ(streamed.output.finish_details["finish_reason"], "stop");
  // Every streamed request in this suite's setup could ask for usage; here the server ignores the
  // wish and the call still ends normally.
  EXPECT_EQ(server.last_request().json()["stream_options"], Json({{"include_usage", true}}));
}

// A stream's items follow it: a tool call closes the open text block, so the
// text after it is a block and an item of its own, after the call, while the
// call's later fragments, arriving between text deltas, still join it. Usage,
// finish details and metadata are what the whole answer gives.
TEST(OpenAIChatCompletionsInvoker, StreamedItemsFollowTheStream) {
  ProviderServer server;
  server.json("POST", kPath, "openai_chat_completions/vllm-reasoning-tool.json");
  server.sse("POST", kPath, "openai_chat_completions/vllm-reasoning-tool.sse");
  LMInvokerOptions options;
  options.tools = std::vector<morv_inference::schema::LMTool>{weather_tool()};
  options.thinking = true;
  auto invoker = invoker_for(server, std::move(options), "Qwen/Qwen3-8B");
  // The whole answer serves as the yardstick for the streamed one. It must be fetched first
  // because its reply was registered first.
  LMOutput standard = invoke(*invoker, "Weather?");
  auto streamed = invoke_streaming(*invoker, "Weather?");
  // Copies the member out of the temporary that to_json returns, so the value stays valid for the
  // checks below.
  const Json outputs = streamed.output.to_json()["outputs"];
  const Json whole = standard.to_json()["outputs"];
  // One item more than the parts of the whole answer: its text "Let me check that for you." is
  // split here at the point where the tool call began.
  ASSERT_EQ(outputs.size(), 4u) << outputs.dump();
  EXPECT_EQ(outputs[0], whole[0]);  // thinking
  EXPECT_EQ(outputs[1]["type"], "text");
  EXPECT_EQ(outputs[1]["output"], "Let me check");
  EXPECT_EQ(outputs[2], whole[2]);  // the tool call, whole
  EXPECT_EQ(outputs[3]["type"], "text");
  EXPECT_EQ(outputs[3]["output"], " that for you.");
  EXPECT_EQ(streamed.output.token_usage, standard.token_usage);
  EXPECT_EQ(streamed.output.finish_details, standard.finish_details);
  EXPECT_EQ(streamed.output.metadata, standard.metadata);

  std::vector<std::string> types;
  for (const auto& event : streamed.events) {
    types.push_back(event->type);
  }
  // The tool call shows only as the gap between the first response_end and the second
  // response_start, since the helper filters its own events out.
  EXPECT_EQ(types, (std::vector<std::string>{
                       "thinking_start", "thinking", "thinking", "thinking_end", "response_start",
                       "response", "response_end", "response_start", "response", "response_end"}));
  ASSERT_EQ(streamed.events.size(), 10u);
  // The first event of each block supplies the id to compare with: index 0 for thinking, 4 for the
  // text before the call, 7 for the text after it. These are references into streamed.events,
  // which must not change while they are used.
  const auto& thinking_id = streamed.events[0]->id;
  const auto& before_id = streamed.events[4]->id;
  const auto& after_id = streamed.events[7]->id;
  ASSERT_TRUE(thinking_id && before_id && after_id);
  EXPECT_EQ(thinking_id->size(), 36u);
  EXPECT_NE(*thinking_id, *before_id);
  EXPECT_NE(*before_id, *after_id);
  for (std::size_t i = 0; i < streamed.events.size(); ++i) {
    // Indexes 0 to 3 share the thinking id, 4 to 6 the id of the first text block, 7 to 9 that of
    // the second. A listener can therefore group events by id alone.
    EXPECT_EQ(streamed.events[i]->id, i < 4 ? thinking_id : i < 7 ? before_id : after_id) << i;
  }
  EXPECT_EQ(streamed.events[5]->value, "Let me check");
  EXPECT_EQ(streamed.events[8]->value, " that for you.");
}

// Two calls whose fragments interleave with each other and with text come
// out whole, each where it began.
TEST(OpenAIChatCompletionsInvoker, StreamedToolCallsKeepTheirPlaces) {
  // Wraps a delta as one server-sent event. The blank line at the end matters, because it is what
  // closes an event in the stream.
  auto chunk = [](const std::string& delta) {
    return "data: {\"choices\":[{\"index\":0,\"delta\":" + delta + "}]}\n\n";
  };
  ProviderServer server;
  // The order is A, start of c0, B, all of c1, rest of c0, C. Call 0 gets {"city": and later
  // "Oslo"}, matched by its index because the later fragment carries no id.
  server.reply("POST", kPath,
               morv_test::Reply::sse(
                   {chunk(R"({"content":"A"})"),
                    chunk(R"({"tool_calls":[{"index":0,"id":"c0","function":{"name":"get_weather",)"
                          R"("arguments":"{\"city\":"}}]})"),
                    chunk(R"({"content":"B"})"),
                    chunk(R"({"tool_calls":[{"index":1,"id":"c1","function":{"name":"get_weather",)"
                          R"("arguments":"{\"city\": \"Rome\"}"}}]})"),
                    chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":" \"Oslo\"}"}}]})"),
                    chunk(R"({"content":"C"})"), "data: [DONE]\n\n"}));
  // No tools are configured, yet the streamed calls are expected in the output, unlike the whole
  // responses tested above.
  auto streamed = invoke_streaming(*invoker_for(server), "Weather?");
  std::vector<std::string> items;
  // Kept in a named value because a range-for over a member of a temporary would read it after its
  // destruction.
  const Json outputs = streamed.output.to_json()["outputs"];
  for (const auto& item : outputs) {
    // Texts are listed by content and calls by id, which turns the order of mixed items into one
    // readable list.
    items.push_back(item["type"] == "text" ? item["output"].get<std::string>()
                                           : item["output"]["id"].get<std::string>());
  }
  // c0 is completed only after c1 but keeps the earlier place, because the position is fixed by
  // the first fragment.
  EXPECT_EQ(items, (std::vector<std::string>{"A", "c0", "B", "c1", "C"}));
  ASSERT_EQ(streamed.output.tool_calls().size(), 2u);
  EXPECT_EQ(streamed.output.tool_calls()[0]->args, Json({{"city", "Oslo"}}));
  EXPECT_EQ(streamed.output.tool_calls()[1]->args, Json({{"city", "Rome"}}));
}

TEST(OpenAIChatCompletionsInvoker, RecordedStreamsOfRealServices) {
  struct Case {
    std::string fixture;
    std::string text;
    std::size_t tool_calls;
    std::string finish_reason;
    // Empty means that usage is not checked for this case, not that the stream has none: the
    // deepseek stream has usage, as the next test shows.
    std::optional<std::int64_t> input_tokens;
  };
  const std::vector<Case> cases = {
      {"azure-text.sse", "Hello World", 0, "stop", std::nullopt},
      {"issue-15789-step-1.sse", "PRE_TOOL", 1, "tool_calls", 58},
      {"deepseek-tool-call.sse", "", 1, "tool_calls", std::nullopt},
      {"get-capital-tool-call.sse", "", 1, "tool_calls", std::nullopt},
      {"issue-19789-live-usage.sse", "sanitized", 0, "length", 88},
      // A refusal streams as the answer's text, as a whole response gives it.
      {"openai-refusal.sse", "I'm very sorry, but I can't assist with that.", 0, "stop", 74},
  };
  for (const auto& c : cases) {
    ProviderServer server;
    server.sse("POST", kPath, "openai_chat_completions/" + c.fixture);
    LMInvokerOptions options;
    options.tools = std::vector<morv_inference::schema::LMTool>{weather_tool()};
    auto invoker = invoker_for(server, std::move(options));
    auto streamed = invoke_streaming(*invoker, "Go");
    EXPECT_EQ(streamed.output.text(), c.text) << c.fixture;
    EXPECT_EQ(streamed.output.tool_calls().size(), c.tool_calls) << c.fixture;
    // A missing reason reads as an empty string here, so it shows up as a mismatch next to the
    // fixture's name.
    EXPECT_EQ(streamed.output.finish_details.value("finish_reason", ""), c.finish_reason)
        << c.fixture;
    if (c.input_tokens) {
      ASSERT_TRUE(streamed.output.token_usage) << c.fixture;
      EXPECT_EQ(streamed.output.token_usage->input_tokens, *c.input_tokens);
    }
  }
}

// Call fragments with the same index are joined into one call, whose arguments must then parse as
// a single object.
TEST(OpenAIChatCompletionsInvoker, StreamedToolCallFragmentsJoinPerIndex) {
  ProviderServer server;
  server.sse("POST", kPath, "openai_chat_completions/deepseek-tool-call.sse");
  auto invoker = invoker_for(server);
  auto streamed = invoke_streaming(*invoker, "Weather?");
  ASSERT_EQ(streamed.output.tool_calls().size(), 1u);
  auto call = streamed.output.tool_calls()[0];
  EXPECT_EQ(call->name, "weather");
  EXPECT_EQ(call->args, Json({{"location", "San Francisco"}}));
  ASSERT_TRUE(streamed.output.token_usage);
  EXPECT_EQ(streamed.output.token_usage->input_token_details->cached_tokens, 256);
  // Nothing but a tool call came through, so no text or thinking block was ever opened.
  EXPECT_TRUE(streamed.events.empty());
}

// Two ways for a stream to go bad: the provider reports an error midway, and a tool call stops
// before its arguments are complete.
TEST(OpenAIChatCompletionsInvoker, StreamErrorsEndTheCall) {
  ProviderServer server;
  // The text "Hel" has already arrived when the error chunk comes. The call must throw rather than
  // return the partial text as an answer.
  server.reply("POST", kPath,
               morv_test::Reply::sse(
                   {"data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hel\"}}]}\n\n",
                    "data: {\"error\":{\"code\":502,\"message\":\"Provider disconnected\"},"
                    "\"choices\":[{\"index\":0,\"delta\":{\"content\":\"\"},\"finish_reason\":"
                    "\"error\"}]}\n\n",
                    "data: [DONE]\n\n"}));
  auto invoker = invoker_for(server);
  EXPECT_THROW(invoke_streaming(*invoker, "Hi"), morv_inference::exceptions::BaseInvokerError);

  ProviderServer unfinished;
  // The arguments stop at {"ci and the stream then ends in the regular way, so the failure comes
  // from the unfinished JSON and not from the transport.
  unfinished.reply("POST", kPath,
                   morv_test::Reply::sse(
                       {"data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,"
                        "\"id\":\"c1\",\"function\":{\"name\":\"get_weather\",\"arguments\":\"{"
                        "\\\"ci\"}}]}}]}\n\n",
                        "data: [DONE]\n\n"}));
  auto with_tools = invoker_for(unfinished);
  EXPECT_THROW(invoke_streaming(*with_tools, "Hi"), morv_inference::exceptions::BaseInvokerError);
}

// A call's settings reach the body as they are; provider fields travel in
// "extra_body", and a setting that repeats a leading argument fails the call
// before anything is sent.
TEST(OpenAIChatCompletionsInvoker, CallSettingsReachTheBody) {
  ProviderServer server;
  server.json("POST", kPath, "openai_chat_completions/selfhosted-no-usage.json");
  auto invoker = invoker_for(server, {}, "local-model");
  // Settings are passed with this one call, not with the options, and so the direct call is used
  // instead of the helper.
  morv_test::run(invoker->invoke(
      LMInput(std::string("Hi")),
      Json{{"temperature", 0.2},
           {"extra_body",
            {{"top_k", 20}, {"chat_template_kwargs", {{"enable_thinking", false}}}}}}));
  // The members of "extra_body" are merged into the top level of the body after the ordinary
  // settings, and no "extra_body" member is sent.
  EXPECT_EQ(
      server.last_request().body,
      R"({"model":"local-model","messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}],)"
      R"("stream":false,"temperature":0.2,"top_k":20,"chat_template_kwargs":{"enable_thinking":false}})");
  EXPECT_ANY_THROW(
      morv_test::run(invoker->invoke(LMInput(std::string("Hi")), Json{{"model", "other"}})));
  // The same top_k that was accepted inside "extra_body" is refused as a direct setting. The count
  // below stays at 1, the first call alone.
  EXPECT_ANY_THROW(
      morv_test::run(invoker->invoke(LMInput(std::string("Hi")), Json{{"top_k", 20}})));
  EXPECT_EQ(server.request_count(), 1u);
}

// A local server that needs no key: an empty key sends none, and the
// environment's OpenAI key never reaches it.
TEST(OpenAIChatCompletionsInvoker, AnEmptyKeySendsNoKey) {
  ProviderServer server;
  server.json("POST", kPath, "openai_chat_completions/selfhosted-no-usage.json");
  auto args = args_for(server);
  args.api_key = morv_core::SecretString("");
  ::setenv("OPENAI_API_KEY", "sk-from-env", 1);
  // The invoker is both created and called while the variable is set, so a key picked up at either
  // moment would show in the header.
  auto invoker = OpenAIChatCompletionsLMInvoker::create("local-model", args);
  invoke(*invoker, "Hi");
  ::unsetenv("OPENAI_API_KEY");
  EXPECT_FALSE(server.last_request().header("Authorization"));
}

// With no key anywhere the call names the variable to set and sends nothing.
TEST(OpenAIChatCompletionsInvoker, AMissingKeyIsToldByItsVariable) {
  ProviderServer server;
  server.json("POST", kPath, "openai_chat_completions/selfhosted-no-usage.json");
  // Clears the variable for this test, whatever the machine running it has set.
  morv_test::ScopedEnv unset("OPENAI_API_KEY", nullptr);
  auto args = args_for(server);
  // Leaves the argument unset, which sends the lookup on to the environment variable.
  args.api_key.reset();
  auto invoker = OpenAIChatCompletionsLMInvoker::create("local-model", args);
  // Creating the invoker without a key succeeds; the error comes only when the call is awaited.
  EXPECT_EQ(
      morv_test::run(morv_test::awaited_error_of<morv_inference::exceptions::InvokerRuntimeError>(
          invoker->invoke(LMInput(std::string("Hi"))))),
      "[OpenAIChatCompletionsLMInvoker] If `api_key` is not provided, the `OPENAI_API_KEY` "
      "environment variable must be set.");
  EXPECT_EQ(server.request_count(), 0u);
}

// Uses the fixture of the first test, where the option is off and the metadata has no raw
// response.
TEST(OpenAIChatCompletionsInvoker, RawResponseOnlyWhenAsked) {
  ProviderServer server;
  server.json("POST", kPath, "openai_chat_completions/openai-text.json");
  auto args = args_for(server);
  args.include_raw_response = true;
  auto invoker = OpenAIChatCompletionsLMInvoker::create("o4-mini", args);
  LMOutput output = invoke(*invoker, "Hi");
  EXPECT_EQ(output.metadata["raw_response"]["id"], "chatcmpl-C3mQe7Yh2kVbT9xWq1LzR8nJf0aPs");
}

}  // namespace
