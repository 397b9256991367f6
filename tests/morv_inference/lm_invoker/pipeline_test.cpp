/*
 * Runs an invoker with scripted model replies through `invoke` and checks the output returned, the
 * requests recorded in `calls()`, the spans, the events and the log lines. A test queues its
 * replies first, then drives the awaitable to its end with `morv_test::run`. While `max_calls`
 * leaves room for another model call, the tool calls in a reply are executed and their results
 * join the next request. Each such call has its own span, whereas retries of one call share a
 * span. Spans from several invokers in one test collect in the same recorder, so some tests clear
 * it midway.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/observability/tracing.hpp"
#include "platform/otel/span.hpp"
#include "scripted_invoker.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/run.hpp"
#include "tests/support/span_recorder.hpp"

namespace {

using morv_core::Json;
using morv_core::LogLevel;
using morv_inference::lm_invoker::InvokeOptions;
using morv_inference::lm_invoker::LMInvokerOptions;
using morv_inference::schema::LMOutput;
using morv_inference::schema::LMTool;
using morv_inference::schema::Message;
using morv_inference::schema::MessageContent;
using morv_inference::schema::ResponseEvent;
using morv_inference::schema::TokenUsage;
using morv_inference::schema::ToolCall;
using morv_test::Capabilities;
using morv_test::ScriptedInvoker;
using morv_test::ScriptStep;
using morv_test::text_output;
using platform::otel::SpanData;

// Every test records its spans in memory.
class PipelineTest : public ::testing::Test {
 protected:
  // Returns a copy, so a pointer taken from one of its spans must not outlive the list it came
  // from.
  std::vector<SpanData> spans() const { return recorder_.spans(); }
  static std::string text_attribute(const SpanData& span, std::string_view key) {
    return morv_test::SpanRecorder::text_attribute(span, key);
  }

  // GoogleTest builds a new fixture object for each test, so a recorder serves one test only.
  morv_test::SpanRecorder recorder_;
};

// The default name matches that of `CountingTool::tool`, so a call made with only an id finds that
// tool. The id ties a result to its call.
ToolCall call(std::string id, std::string name = "lookup", Json args = Json{{"q", "x"}}) {
  return ToolCall::create(std::move(id), std::move(name), std::move(args));
}

// A tool that gives a fixed reply and counts its runs. The counter is held by shared pointer
// because the tool is moved into the invoker while the test goes on reading `runs`. Tools made
// from one instance share its count, so a test that needs separate counts makes two instances.
struct CountingTool {
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
  morv_core::Tool tool(std::string name = "lookup", Json reply = "found") const {
    // Copies the pointer so that the callback owns a share of the counter and does not depend on
    // the lifetime of this struct.
    auto counter = runs;
    return morv_core::Tool::from_sync(std::move(name), "Looks up.", Json{{"type", "object"}},
                                      [counter, reply](const Json&) {
                                        ++*counter;
                                        return reply;
                                      });
  }
};

// An entry is either a tool object or a string naming a native tool, as "image_generation" is used
// further down.
LMInvokerOptions with_tools(std::vector<LMTool> tools) {
  LMInvokerOptions options;
  options.tools = std::move(tools);
  return options;
}

TEST_F(PipelineTest, ThreeCallsMakeThreeSpansAndTwoToolTurns) {
  CountingTool lookup;
  auto invoker = ScriptedInvoker::create("groq/model", with_tools({lookup.tool()}));
  for (const char* id : {"c1", "c2", "c3"}) {
    invoker->push_output(text_output("step", {call(id)}));
  }
  // The limit counts model calls, not tool turns. The tools asked for by c1 and c2 run, but after
  // the third reply no model call is left to receive a result, so c3 is handed back and the
  // counter stops at 2.
  const LMOutput output = morv_test::run(invoker->invoke("question", {.max_calls = 3}));

  EXPECT_EQ(spans().size(), 3u);
  EXPECT_EQ(*lookup.runs, 2);
  ASSERT_EQ(output.tool_calls().size(), 1u);
  EXPECT_EQ(output.tool_calls()[0]->id, "c3") << "the last call's tool calls come back unexecuted";
  ASSERT_EQ(invoker->calls().size(), 3u);
  const Json& last_request = invoker->calls()[2].messages;
  // The question plus two turns of an assistant message and a tool result: 1 + 2 * 2 = 5. Index 2
  // is therefore the result for c1.
  ASSERT_EQ(last_request.size(), 5u);
  EXPECT_EQ(last_request[1]["role"], "assistant");
  EXPECT_EQ(last_request[2]["contents"][0], (Json{{"id", "c1"}, {"output", "found"}}));
  EXPECT_GT(*output.duration, 0.0);
}

// The way an application writes it: options named before the await (see
// invoke_options.hpp on braced temporaries), every field reaching the call.
TEST_F(PipelineTest, OptionsAwaitedFromACoroutineReachTheCall) {
  CountingTool lookup;
  auto invoker = ScriptedInvoker::create("groq/model", with_tools({lookup.tool()}));
  invoker->push_output(text_output("step", {call("c1")}));
  invoker->push_output(text_output("done"));
  // The lambda object is a temporary that lives to the end of this statement, and `run` finishes
  // the coroutine within it. Keeping the awaitable for later would leave its captured references
  // reached through a destroyed closure.
  const LMOutput output = morv_test::run([&]() -> boost::asio::awaitable<LMOutput> {
    InvokeOptions options{.hyperparameters = Json{{"temperature", 0.5}},
                          .max_calls = 2,
                          .trace_attributes = Json{{"team", "search"}}};
    co_return co_await invoker->invoke(std::string("question"), std::move(options));
  }());
  EXPECT_EQ(*lookup.runs, 1);
  EXPECT_EQ(output.text(), "done");
  ASSERT_EQ(invoker->calls().size(), 2u);
  EXPECT_EQ(invoker->calls()[0].config.value("temperature", 0.0), 0.5);
  ASSERT_EQ(spans().size(), 2u);
  // Checks the second span to show that the caller's attributes also reach the calls made after a
  // tool turn.
  EXPECT_EQ(text_attribute(spans()[1], "team"), "search");
}

TEST_F(PipelineTest, OneCallByDefaultLeavesToolCallsToTheCaller) {
  CountingTool lookup;
  auto invoker = ScriptedInvoker::create("groq/model", with_tools({lookup.tool()}));
  invoker->push_output(text_output("step", {call("c1")}));
  const LMOutput output = morv_test::run(invoker->invoke("question"));
  EXPECT_EQ(spans().size(), 1u);
  // With a limit of 1 the first reply is also the last, so the tool stays unrun although it is
  // registered.
  EXPECT_EQ(*lookup.runs, 0);
  EXPECT_EQ(output.tool_calls().size(), 1u);
}

TEST_F(PipelineTest, ATurnsToolResultsFollowItsAssistantMessageInCallOrder) {
  CountingTool lookup;
  CountingTool fetch;
  auto invoker = ScriptedInvoker::create(
      "groq/model", with_tools({lookup.tool("lookup", "L"), fetch.tool("fetch", 42)}));
  // The calls come in the opposite order to the registered tools, fetch before lookup, so results
  // sent in registration order would fail the checks below.
  invoker->push_output(text_output("both", {call("a", "fetch"), call("b", "lookup")}));
  invoker->push_output(text_output("done"));
  morv_test::run(invoker->invoke("question", {.max_calls = 2}));

  const Json& request = invoker->calls()[1].messages;
  // The question, one assistant message holding both calls, and a separate message for each
  // result: 1 + 1 + 2 = 4.
  ASSERT_EQ(request.size(), 4u);
  EXPECT_EQ(request[1]["contents"].size(), 3u) << "text and both tool calls";
  // A non-text result is sent as its text form.
  EXPECT_EQ(request[2]["contents"][0], (Json{{"id", "a"}, {"output", "42"}}));
  EXPECT_EQ(request[3]["contents"][0], (Json{{"id", "b"}, {"output", "L"}}));
}

TEST_F(PipelineTest, UsageAccumulatesOverTheToolLoop) {
  CountingTool lookup;
  auto invoker = ScriptedInvoker::create("groq/model", with_tools({lookup.tool()}));
  invoker->push_output(text_output("a", {call("c1")}, TokenUsage::create(10, 5)));
  invoker->push_output(text_output("b", {}, TokenUsage::create(20, 7)));
  LMOutput output = morv_test::run(invoker->invoke("q", {.max_calls = 2}));
  ASSERT_TRUE(output.token_usage);
  // Sums over both replies: 10 + 20 input tokens and 5 + 7 output tokens.
  EXPECT_EQ(output.token_usage->input_tokens, 30);
  EXPECT_EQ(output.token_usage->output_tokens, 12);

  // The same invoker again, now with no usage on the first reply. That reply adds nothing and does
  // not void the total, and the 30 from the earlier `invoke` is not carried over, so 20 remains.
  invoker->push_output(text_output("a", {call("c1")}));
  invoker->push_output(text_output("b", {}, TokenUsage::create(20, 7)));
  output = morv_test::run(invoker->invoke("q", {.max_calls = 2}));
  EXPECT_EQ(output.token_usage->input_tokens, 20);
}

TEST_F(PipelineTest, AnInvalidUsageIsCarriedToTheFinalOutput) {
  CountingTool lookup;
  auto invoker = ScriptedInvoker::create("groq/model", with_tools({lookup.tool()}));
  LMOutput first = text_output("a", {call("c1")});
  first.metadata = {{"morv.usage.status", "invalid"}, {"morv.usage.invalid_reason", "negative"}};
  invoker->push_output(first);
  invoker->push_output(text_output("b", {}, TokenUsage::create(20, 7)));
  const LMOutput output = morv_test::run(invoker->invoke("q", {.max_calls = 2}));
  // The second reply has a valid usage of 20 and 7, but reporting it alone would understate the
  // loop. One invalid reply therefore removes the total, and its status and reason are kept in the
  // metadata.
  EXPECT_FALSE(output.token_usage);
  EXPECT_EQ(output.metadata["morv.usage.status"], "invalid");
  EXPECT_EQ(output.metadata["morv.usage.invalid_reason"], "negative");
}

TEST_F(PipelineTest, AResponseSchemaOrImageGenerationTurnsStreamingOff) {
  // Returns four views of one decision: the stream flag given to the call, whether it had a
  // streamer, how many events reached the handler, and the stream attribute on the span. They must
  // agree.
  const auto run_with = [&](LMInvokerOptions options, Capabilities capabilities = {}) {
    // Without this, `finished.at(0)` would be the span of an earlier run.
    recorder_.clear();
    auto events = std::make_shared<morv_core::CollectingEventHandler>();
    auto invoker = ScriptedInvoker::create("groq/model", std::move(options), capabilities);
    // The event is scripted in every run, so a count of 0 means that streaming was off and not
    // that there was nothing to send.
    invoker->push(
        ScriptStep{.events = {std::make_shared<ResponseEvent>(ResponseEvent::content("b", "hi"))},
                   .output = text_output("hi")});
    morv_test::run(invoker->invoke("q", std::nullopt, morv_core::EventEmitter({events})));
    // Kept in a local because `stream` points at an attribute of one of these spans.
    const auto finished = spans();
    const auto* stream = finished.at(0).attribute("gen_ai.request.stream");
    return std::make_tuple(invoker->calls()[0].stream, invoker->calls()[0].has_streamer,
                           events->events().size(), std::get<bool>(*stream));
  };

  LMInvokerOptions schema;
  schema.response_schema = Json{{"type", "object"}};
  EXPECT_EQ(run_with(schema), std::make_tuple(false, false, 0u, false));

  Capabilities image;
  image.native_tools = {morv_inference::schema::NativeToolType::kImageGeneration};
  EXPECT_EQ(run_with(with_tools({std::string("image_generation")}), image),
            std::make_tuple(false, false, 0u, false));

  LMInvokerOptions empty_schema;
  // An empty schema object counts as no schema, so streaming stays on and the single event
  // arrives.
  empty_schema.response_schema = Json::object();
  EXPECT_EQ(run_with(empty_schema), std::make_tuple(true, true, 1u, true));
}

TEST_F(PipelineTest, RetriedAttemptsShareOneSpanAndEachGetsAFreshChain) {
  LMInvokerOptions options;
  morv_core::RetryConfig retry = morv_core::RetryConfig::with_timeout(30.0);
  // Two retries after the first attempt give three attempts, one for each step queued below. The
  // zero delays keep the test from waiting between them.
  retry.max_retries = 2;
  retry.base_delay = 0.0;
  retry.max_delay = 0.0;
  options.retry_config = retry;
  auto invoker = ScriptedInvoker::create("groq/model", options);
  const auto event = std::make_shared<ResponseEvent>(ResponseEvent::content("b", "x"));
  // The attempts differ on purpose: the first emits an event and then fails, the second fails
  // without emitting, and the third emits and succeeds.
  invoker->push(
      ScriptStep{.events = {event}, .error = std::make_exception_ptr(std::runtime_error("flaky"))});
  invoker->push(ScriptStep{.error = std::make_exception_ptr(std::runtime_error("flaky"))});
  invoker->push(
      ScriptStep{.events = {event}, .output = text_output("ok", {}, TokenUsage::create(3, 4))});
  auto events = std::make_shared<morv_core::CollectingEventHandler>();

  const LMOutput output =
      morv_test::run(invoker->invoke("q", std::nullopt, morv_core::EventEmitter({events})));
  EXPECT_EQ(output.text(), "ok");
  // Preparation and formatting are repeated for each attempt, not reused from the first.
  EXPECT_EQ(invoker->prepare_count(), 3);
  EXPECT_EQ(invoker->format_count(), 3);
  ASSERT_EQ(invoker->calls().size(), 3u);
  for (const auto& attempt : invoker->calls()) {
    EXPECT_TRUE(attempt.has_streamer);
  }
  ASSERT_EQ(spans().size(), 1u);
  const SpanData span = spans()[0];
  // The span covers all the attempts and ends with the final success, so the two recovered
  // failures leave no error type on it.
  EXPECT_EQ(span.attribute("error.type"), nullptr);
  EXPECT_NE(span.attribute("gen_ai.response.time_to_first_chunk"), nullptr);
  EXPECT_EQ(*span.attribute("gen_ai.usage.input_tokens"),
            platform::otel::AttributeValue(std::int64_t{3}));
  // One event from the first attempt and one from the third; the retry does not take back what a
  // handler has already received.
  EXPECT_EQ(events->events().size(), 2u) << "a failed attempt's events stay emitted";
}

TEST_F(PipelineTest, ATimeoutMarksTheSpanWithItsErrorType) {
  LMInvokerOptions options;
  options.retry_config = morv_core::RetryConfig::with_timeout(0.01);
  auto invoker = ScriptedInvoker::create("groq/model", options);
  // The reply hangs for 60 seconds against a limit of 0.01, so the timeout is what ends the call.
  invoker->push(ScriptStep{.output = text_output("late"), .hang_seconds = 60.0});
  std::string raised;
  try {
    morv_test::run(invoker->invoke("q"));
  } catch (const std::exception& error) {
    raised = morv_core::exception_type_name(error);
  }
  EXPECT_NE(raised.find("Timeout"), std::string::npos) << raised;
  ASSERT_EQ(spans().size(), 1u);
  // Compared with the name of the error actually caught, so the span and the caller must agree on
  // the type whatever its full name is.
  EXPECT_EQ(text_attribute(spans()[0], "error.type"), raised);
}

TEST_F(PipelineTest, SpansNameTheModelAndKeepCallerAttributesBelowTheLibrarysOwn) {
  auto invoker = ScriptedInvoker::create("groq/llama-3");
  invoker->push_output(text_output("hi"));
  morv_test::run(invoker->invoke(
      "q", std::nullopt, std::nullopt, 1,
      Json{{"gen_ai.operation.name", "mine"}, {"team", "search"}, {"nested", {{"a", 1}}}}));
  const SpanData span = spans().at(0);
  // The id "groq/llama-3" is split at the slash: the provider gets its own attribute and only the
  // model part enters the span name.
  EXPECT_EQ(span.name, "chat llama-3");
  EXPECT_EQ(span.kind, platform::otel::SpanKind::kClient);
  // The caller passed "mine" under this key, and the library's own value wins. The key "team" has
  // no such rival and is kept.
  EXPECT_EQ(text_attribute(span, "gen_ai.operation.name"), "chat");
  EXPECT_EQ(text_attribute(span, "gen_ai.provider.name"), "groq");
  EXPECT_EQ(text_attribute(span, "gen_ai.request.model"), "llama-3");
  EXPECT_EQ(text_attribute(span, "team"), "search");
  // An attribute whose value is an object is left off the span.
  EXPECT_EQ(span.attribute("nested"), nullptr);

  recorder_.clear();
  // An id with a provider but no model name. The span name is then the operation alone, and the
  // model attribute is absent instead of empty.
  morv_inference::schema::ModelId unnamed{morv_inference::schema::ModelProvider::kBedrock};
  auto bedrock = ScriptedInvoker::create(unnamed);
  bedrock->push_output(text_output("hi"));
  morv_test::run(bedrock->invoke("q"));
  EXPECT_EQ(spans().at(0).name, "chat");
  EXPECT_EQ(spans().at(0).attribute("gen_ai.request.model"), nullptr);
  EXPECT_EQ(text_attribute(spans().at(0), "gen_ai.provider.name"), "aws.bedrock");
}

TEST_F(PipelineTest, ToolAndLimitFailuresReachTheCaller) {
  auto bare = ScriptedInvoker::create("groq/model");
  // No reply is queued yet, and no span may appear: the limit is checked before any model call
  // starts.
  for (int limit : {0, -1}) {
    EXPECT_EQ(
        morv_test::value_error_of([&] { morv_test::run(bare->invoke("q", {.max_calls = limit})); }),
        "`max_calls` cannot be lower than 1.");
  }
  EXPECT_TRUE(spans().empty());

  bare->push_output(text_output("a", {call("c1", "lookup")}));
  // This invoker has no tools. The limit of 2 matters, because with 1 the tool call would be
  // returned to the caller and never looked up.
  EXPECT_EQ(morv_test::value_error_of([&] { morv_test::run(bare->invoke("q", {.max_calls = 2})); }),
            "Tool 'lookup' not found in the tool dictionary.");

  const morv_core::Tool failing = morv_core::Tool::from_sync(
      "lookup", "Fails.", Json{{"type", "object"}},
      [](const Json&) -> Json { throw morv_core::KeyError("'missing'"); });
  auto invoker = ScriptedInvoker::create("groq/model", with_tools({failing}));
  invoker->push_output(text_output("a", {call("c1")}));
  // The tool's own error type reaches the caller; it is neither wrapped in a library error nor
  // sent to the model as a result.
  EXPECT_THROW(morv_test::run(invoker->invoke("q", {.max_calls = 2})), morv_core::KeyError);
}

TEST_F(PipelineTest, ConfigurationSourcesMergeWithTheirPrecedence) {
  CountingTool lookup;
  Capabilities capabilities;
  capabilities.required_config = Json{{"max_tokens", 10}};
  LMInvokerOptions options = with_tools({lookup.tool()});
  options.default_hyperparameters = Json{{"temperature", 0.1}};
  auto invoker = ScriptedInvoker::create("groq/model", options, capabilities);
  for (int i = 0; i < 3; ++i) {
    invoker->push_output(text_output("ok"));
  }
  morv_core::LogCapture capture;

  morv_test::run(invoker->invoke("q"));
  // No hyperparameters are passed, so the defaults apply on top of the tool and required settings.
  EXPECT_EQ(invoker->calls()[0].config,
            (Json{{"tools", {"lookup"}}, {"max_tokens", 10}, {"temperature", 0.1}}));
  // Checked before the third call, because the capture keeps accumulating and that call does warn.
  EXPECT_EQ(capture.count(LogLevel::kWarning, "overwrite the builtin config"), 0u);

  // An empty object is not the same as passing nothing: it replaces the defaults as a whole, so
  // temperature disappears while the tools and max_tokens stay.
  morv_test::run(invoker->invoke("q", Json::object()));
  EXPECT_EQ(invoker->calls()[1].config, (Json{{"tools", {"lookup"}}, {"max_tokens", 10}}));

  // The caller's values win over both other sources, so max_tokens becomes 3 instead of 10. The
  // warning below names only 'tools', since max_tokens comes from the required settings and is not
  // a builtin key.
  morv_test::run(invoker->invoke("q", Json{{"tools", "mine"}, {"max_tokens", 3}}));
  EXPECT_EQ(invoker->calls()[2].config, (Json{{"tools", "mine"}, {"max_tokens", 3}}));
  EXPECT_TRUE(capture.contains(
      LogLevel::kWarning,
      "The following config keys will overwrite the builtin config: {'tools'}. Please note that "
      "this may alter the behavior defined during init time."));
  EXPECT_TRUE(capture.contains(LogLevel::kInfo, "Invoking 'groq/model'"));
}

TEST_F(PipelineTest, ARequiredKeyOverABuiltInKeyWarnsOnEveryCall) {
  CountingTool lookup;
  Capabilities capabilities;
  capabilities.required_config = Json{{"tools", "required"}};
  auto invoker = ScriptedInvoker::create("groq/model", with_tools({lookup.tool()}), capabilities);
  invoker->push_output(text_output("ok"));
  invoker->push_output(text_output("ok"));
  morv_core::LogCapture capture;
  morv_test::run(invoker->invoke("q"));
  morv_test::run(invoker->invoke("q"));
  // Two calls give two warnings, so the notice is not limited to the first use of an invoker. The
  // required value replaces the builtin one even though the caller passed nothing.
  EXPECT_EQ(capture.count(LogLevel::kWarning, "{'tools'}"), 2u);
  EXPECT_EQ(invoker->calls()[1].config["tools"], "required");
}

// The verbose form of the library error a call fails with: it carries the
// message of the error raised inside the retry loop.
template <class Call>
std::string translated_message(Call&& call) {
  try {
    call();
  } catch (const morv_inference::exceptions::BaseInvokerError& error) {
    return error.verbose();
  }
  // Contains none of the texts searched for, so a call that raises nothing fails the caller's
  // check. Errors from outside the library's family pass through uncaught.
  return "<no library error>";
}

TEST_F(PipelineTest, TokenCountingPreparesOnceAndOpensNoSpan) {
  Capabilities capabilities;
  capabilities.required_config = Json{{"max_tokens", 10}};
  LMInvokerOptions options;
  options.default_hyperparameters = Json{{"temperature", 0.1}};
  auto invoker = ScriptedInvoker::create("groq/model", options, capabilities);
  const std::string message =
      translated_message([&] { morv_test::run(invoker->count_input_tokens("hello")); });
  EXPECT_NE(message.find("The 'ScriptedInvoker' with model id 'groq/model' does not support "
                         "counting input tokens."),
            std::string::npos)
      << message;
  // The message is prepared and formatted once before the refusal, as the start of a model call
  // would do, yet no span is opened.
  EXPECT_EQ(invoker->prepare_count(), 1);
  EXPECT_EQ(invoker->format_count(), 1);
  EXPECT_TRUE(spans().empty());

  const std::string window =
      translated_message([&] { morv_test::run(invoker->get_context_window()); });
  EXPECT_NE(window.find("does not support getting context window."), std::string::npos) << window;
}

// A caller's record whose printed form cannot be produced, as with output
// nested deeper than the printer goes.
struct UnprintableRecord final : morv_inference::schema::Record {
  std::string class_name() const override { return "Unprintable"; }
  Json to_json() const override { return Json::object(); }
  // Raises whenever the record is printed, which stands in for deep nesting without having to
  // build any.
  std::string repr() const override {
    throw morv_core::RecursionError("maximum recursion depth exceeded");
  }
};

TEST_F(PipelineTest, AnOutputThatCannotBePrintedStillReturns) {
  LMOutput output;
  output.add_structured(std::make_shared<UnprintableRecord>());
  auto invoker = ScriptedInvoker::create("groq/model");
  invoker->push_output(output);
  morv_core::LogCapture capture;
  const LMOutput returned = morv_test::run(invoker->invoke("q"));
  EXPECT_EQ(returned.outputs.size(), 1u);
  // The printing failure is reduced to a warning that carries its message, so a reply already
  // received is not lost over a log line.
  EXPECT_TRUE(capture.contains(LogLevel::kWarning, "maximum recursion depth exceeded"));
}

}  // namespace
