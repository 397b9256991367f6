/*
 * Exercises the processor that fills a prompt from named values and sends it to a model invoker,
 * and the fallback form that tries further processors when one fails. Echo invokers take the place
 * of models: they record calls, answer with the user text and can be told to fail the next call.
 * Span and log recorders show what each run reports. Several tests pin down sharing: a copy with a
 * bound trace name uses the same builder and invoker, whereas conversion to a cascade yields new
 * invokers.
 */
#include "morv_inference/request_processor/lm_request_processor.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/operations/base_operations.hpp"
#include "tests/support/echo_invoker.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/run.hpp"
#include "tests/support/span_recorder.hpp"

namespace morv_inference::request_processor {
namespace {

using morv_core::Json;
using morv_core::LogLevel;
using morv_test::EchoInvoker;
using morv_test::typed_error_of;
using prompt_builder::PromptBuilder;

// GoogleTest builds a new fixture for each test, so recorded spans and log lines don't carry over
// from one test to the next.
class LMRequestProcessorTest : public ::testing::Test {
 protected:
  morv_test::SpanRecorder spans_;
  morv_core::LogCapture logs_;
};

TEST_F(LMRequestProcessorTest, ProcessesOneRequestAndLogsTheResult) {
  auto invoker = EchoInvoker::create("openai/gpt-a");
  LMRequestProcessor processor(PromptBuilder::create("Be {tone}.", "{query}"), invoker);
  // One mapping feeds both templates: tone completes the system text "Be brief." and query becomes
  // the user text "Hi", which the invoker echoes.
  auto output = morv_test::run(processor.process({{"query", "Hi"}, {"tone", "brief"}}));
  EXPECT_EQ(output.text(), "Hi");
  ASSERT_EQ(invoker->calls().size(), 1u);
  // The first index picks the call and the second the message within it; the system message comes
  // first.
  EXPECT_EQ(invoker->calls()[0][0]["texts"][0], "Be brief.");
  auto infos = logs_.messages(LogLevel::kInfo);
  ASSERT_EQ(std::count_if(infos.begin(), infos.end(),
                          [](const std::string& m) {
                            return m.starts_with("LM invocation result:\nLMOutput(");
                          }),
            1);
  // The marker means that the span carried no component name, as this processor was never bound to
  // one.
  EXPECT_EQ(spans_.component_names(), std::vector<std::string>{"<absent>"});
}

TEST_F(LMRequestProcessorTest, ReservedNamesAreNeverPromptKeys) {
  auto invoker = EchoInvoker::create("openai/gpt-a");
  LMRequestProcessor processor(PromptBuilder::create("", "{hyperparameters}"), invoker);
  // The template asks for a key with a reserved name. A value passed under that name isn't used to
  // fill the prompt, so the key counts as missing although the caller supplied it.
  EXPECT_EQ(typed_error_of([&] {
              morv_test::run(processor.process({{"hyperparameters", "x"}}));
            }),
            "ValueError: Missing required keys: {'hyperparameters'}");
  // The error comes before the invoker is reached, so there is neither a recorded call nor a
  // result line.
  EXPECT_TRUE(invoker->calls().empty());
  EXPECT_TRUE(logs_.messages(LogLevel::kInfo).empty());
}

TEST_F(LMRequestProcessorTest, CallLimitFollowsAutoExecution) {
  auto invoker = EchoInvoker::create("openai/gpt-a");
  LMRequestProcessor processor(PromptBuilder::create("", "{q}"), invoker);
  // A limit of 0 is accepted when tools aren't executed automatically; with the default for that
  // option the same 0 is rejected below.
  EXPECT_NO_THROW(morv_test::run(
      processor.process({{"q", "x"}}, {.auto_execute_tools = false, .max_lm_calls = 0})));
  EXPECT_EQ(typed_error_of([&] {
              morv_test::run(processor.process({{"q", "x"}}, {.max_lm_calls = 0}));
            }),
            "ValueError: `max_calls` cannot be lower than 1.");
}

TEST_F(LMRequestProcessorTest, BoundNameGoesIntoACopyOfTheTraceAttributes) {
  auto invoker = EchoInvoker::create("openai/gpt-a");
  LMRequestProcessor processor(PromptBuilder::create("", "{q}"), invoker);
  auto bound = processor.with_trace_component_name("Summarizer");
  // Binding returns a new processor and leaves the source unnamed, but both hold the same builder
  // and invoker pointers.
  EXPECT_FALSE(processor.trace_component_name().has_value());
  EXPECT_EQ(bound->prompt_builder(), processor.prompt_builder());
  EXPECT_EQ(bound->lm_invoker(), processor.lm_invoker());

  Json caller = {{"morv.component.name", "caller"}, {"team", "a"}};
  // The bound name wins over the one in the caller's attributes, yet the caller's JSON must keep
  // its own value.
  morv_test::run(bound->process({{"q", "x"}}, {.trace_attributes = caller}));
  morv_test::run(bound->process({{"q", "x"}}));
  // An empty name counts as no name, so the third span lacks the attribute.
  morv_test::run(processor.with_trace_component_name("")->process({{"q", "x"}}));
  EXPECT_EQ(caller["morv.component.name"], "caller");
  EXPECT_EQ(spans_.component_names(),
            (std::vector<std::string>{"Summarizer", "Summarizer", "<absent>"}));
}

TEST_F(LMRequestProcessorTest, ToolsAndSchemaReconfigureTheSharedInvoker) {
  auto invoker = EchoInvoker::create("openai/gpt-a");
  LMRequestProcessor processor(PromptBuilder::create("", "{q}"), invoker);
  auto copy = processor.with_trace_component_name("C");
  auto tool = [](std::string name, std::string description) {
    return morv_core::Tool::from_sync(std::move(name), std::move(description),
                                      Json{{"type", "object"}}, [](const Json&) { return Json(); });
  };
  // The invoker receives the list as given, with 2 entries, while the dictionary is keyed by name,
  // so the later "lookup" replaces the earlier one and 1 remains.
  copy->set_tools({tool("lookup", "first"), tool("lookup", "second")});
  EXPECT_EQ(invoker->tools().size(), 2u);
  ASSERT_EQ(copy->tool_dict().size(), 1u);
  EXPECT_EQ(copy->tool_dict().at("lookup").description(), "second");
  // The dictionary belongs to the processor it was set on, but the invoker's tools are shared:
  // clearing them through the original also affects the copy's invoker.
  EXPECT_TRUE(processor.tool_dict().empty());
  processor.clear_tools();
  EXPECT_TRUE(invoker->tools().empty());

  Json schema = {
      {"title", "Answer"}, {"type", "object"}, {"properties", {{"value", {{"type", "string"}}}}}};
  // The schema lives on the shared invoker too, so it can be set through the copy and cleared
  // through the original.
  copy->set_response_schema(schema::ResponseSchema(schema));
  EXPECT_TRUE(invoker->response_schema().has_value());
  processor.clear_response_schema();
  EXPECT_FALSE(invoker->response_schema().has_value());
}

TEST_F(LMRequestProcessorTest, ConvertsIntoInvokersCarryingThePromptBuilder) {
  auto invoker = EchoInvoker::create("openai/gpt-a");
  auto builder = PromptBuilder::create("", "{q}");
  LMRequestProcessor processor(builder, invoker);
  auto first = processor.to_lm_invoker_cascade();
  auto second = processor.to_lm_invoker_cascade();
  // Each conversion makes a new invoker to carry the prompt builder. The original invoker must not
  // gain one, because other processors may be using it.
  EXPECT_NE(first.lm_invoker, invoker);
  EXPECT_NE(first.lm_invoker, second.lm_invoker);
  EXPECT_TRUE(first.fallback_lms.empty());
  EXPECT_EQ(first.lm_invoker->prompt().prompt_builder(), builder);
  EXPECT_EQ(invoker->prompt().prompt_builder(), nullptr);

  LMRequestProcessor promptless(nullptr, invoker);
  // Without a prompt builder there is nothing for the new invoker to carry, so the conversion
  // refuses.
  EXPECT_EQ(typed_error_of([&] { promptless.to_lm_invoker_cascade(); }),
            "ValueError: Prompt builder input is required. Provide prompt_builder or at least one "
            "template.");
}

exceptions::InvokerRuntimeError library_error() {
  return exceptions::InvokerRuntimeError(exceptions::ErrorArgs{.message = "boom"});
}

// A processor whose requests run out of time before reaching a model.
class TimingOutProcessor : public LMRequestProcessor {
 public:
  using LMRequestProcessor::LMRequestProcessor;
  boost::asio::awaitable<schema::LMOutput> process(Json, ProcessOptions) override {
    throw morv_core::TimeoutError("slow");
    // Unreachable, but co_return makes this function a coroutine; without it the throw would
    // happen at the call instead of when the result is awaited.
    co_return schema::LMOutput();
  }

 protected:
  // Copies must keep this type: a plain LMRequestProcessor built from this object would lose the
  // throwing process above.
  std::shared_ptr<LMRequestProcessor> shallow_copy() const override {
    return std::make_shared<TimingOutProcessor>(*this);
  }
};

TEST_F(LMRequestProcessorTest, FallbackAdvancesOnLibraryAndTimeoutErrorsOnly) {
  auto primary = EchoInvoker::create("openai/primary");
  auto backup = EchoInvoker::create("anthropic/backup");
  auto builder = PromptBuilder::create("", "{q}");
  auto backup_processor =
      std::make_shared<LMRequestProcessor>(PromptBuilder::create("", "backup {q}"), backup);
  auto slow = std::make_shared<TimingOutProcessor>(builder, EchoInvoker::create("openai/slow"));
  FallbackLMRequestProcessor processor(builder, primary, {slow, backup_processor});

  // The primary fails with a library error and the second processor times out, so the third
  // answers. Its "backup " prefix shows that each processor fills its own template.
  primary->fail_next(library_error());
  auto output = morv_test::run(processor.process({{"q", "x"}}));
  EXPECT_EQ(output.text(), "backup x");
  EXPECT_EQ(logs_.messages(LogLevel::kWarning),
            (std::vector<std::string>{
                "Processor 'openai/primary' failed with InvokerRuntimeError. Falling back to next "
                "processor.",
                "Processor 'openai/slow' failed with TimeoutError. Falling back to next "
                "processor."}));

  // Drops the warnings of the first run so that the count and the index below refer to this run
  // alone.
  logs_.clear();
  primary->fail_next(library_error());
  backup->fail_next(library_error());
  // All three processors fail now. Each failure logs a warning, the last one included, and the
  // caller gets a library error and not the timeout from the middle.
  EXPECT_EQ(typed_error_of([&] {
              morv_test::run(processor.process({{"q", "x"}}));
            }),
            "InvokerRuntimeError: boom");
  auto warnings = logs_.messages(LogLevel::kWarning);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[2],
            "Processor 'anthropic/backup' failed with InvokerRuntimeError. Falling back to next "
            "processor.");

  logs_.clear();
  std::size_t backup_calls = backup->calls().size();
  // A missing prompt key is neither a library nor a timeout error, so it leaves at once: the
  // backup isn't called and no warning is logged.
  EXPECT_EQ(typed_error_of([&] { morv_test::run(processor.process()); }),
            "ValueError: Missing required keys: {'q'}");
  EXPECT_EQ(backup->calls().size(), backup_calls);
  EXPECT_TRUE(logs_.messages(LogLevel::kWarning).empty());
}

TEST_F(LMRequestProcessorTest, FallbackWithoutFallbacksWarnsAndRethrowsTheSameError) {
  auto primary = EchoInvoker::create("openai/primary");
  FallbackLMRequestProcessor processor(PromptBuilder::create("", "{q}"), primary);
  primary->fail_next(library_error());
  // Caught by hand because EXPECT_THROW would check only the type and not the message.
  try {
    morv_test::run(processor.process({{"q", "x"}}));
    FAIL();
  } catch (const exceptions::InvokerRuntimeError& error) {
    EXPECT_STREQ(error.what(), "boom");
  }
  // The sole processor is also the last one, so its failure is logged once before the error is
  // rethrown.
  EXPECT_EQ(logs_.messages(LogLevel::kWarning).size(), 1u);
}

TEST_F(LMRequestProcessorTest, FallbacksReportTheBoundNameOfTheirHolder) {
  auto primary = EchoInvoker::create("openai/primary");
  auto backup = EchoInvoker::create("openai/backup");
  auto backup_processor =
      std::make_shared<LMRequestProcessor>(PromptBuilder::create("", "{q}"), backup)
          ->with_trace_component_name("Other");
  // The same processor is listed twice on purpose. The primary fails, the first backup attempt
  // uses up its planned failure and the second succeeds, giving three spans and two backup calls.
  FallbackLMRequestProcessor processor(PromptBuilder::create("", "{q}"), primary,
                                       {backup_processor, backup_processor});
  auto bound = processor.with_trace_component_name("Holder");
  primary->fail_next(library_error());
  backup->fail_next(library_error());
  morv_test::run(bound->process({{"q", "x"}}));
  // The holder's name replaces "Other", which the fallback was bound to on its own.
  EXPECT_EQ(spans_.component_names(), (std::vector<std::string>{"Holder", "Holder", "Holder"}));
  EXPECT_EQ(backup->calls().size(), 2u) << "a fallback listed twice is tried twice";

  primary->fail_next(library_error());
  // Runs through the unbound original, where the fallback answers with no name at all. Its own
  // "Other" isn't used here either, and the earlier binding to "Holder" has left nothing behind.
  morv_test::run(processor.process({{"q", "x"}}));
  auto names = spans_.component_names();
  EXPECT_EQ(names.back(), "<absent>");
}

TEST_F(LMRequestProcessorTest, CascadeHoldsOneInvokerPerProcessor) {
  // This fallback has a fallback of its own, "openai/deep", which the cascade leaves out: it has 2
  // fallback entries, not 3.
  auto nested = std::make_shared<FallbackLMRequestProcessor>(
      PromptBuilder::create("", "nested {q}"), EchoInvoker::create("openai/nested"),
      std::vector<std::shared_ptr<LMRequestProcessor>>{std::make_shared<LMRequestProcessor>(
          PromptBuilder::create("", "{q}"), EchoInvoker::create("openai/deep"))});
  auto plain = std::make_shared<LMRequestProcessor>(PromptBuilder::create("", "plain {q}"),
                                                    EchoInvoker::create("openai/plain"));
  auto builder = PromptBuilder::create("", "{q}");
  FallbackLMRequestProcessor processor(builder, EchoInvoker::create("openai/primary"),
                                       {nested, plain});
  auto cascade = processor.to_lm_invoker_cascade();
  EXPECT_EQ(cascade.lm_invoker->prompt().prompt_builder(), builder);
  ASSERT_EQ(cascade.fallback_lms.size(), 2u);
  // Each invoker in the cascade carries the builder of the processor it came from, not that of the
  // holder.
  EXPECT_EQ(cascade.fallback_lms[0]->prompt().prompt_builder(), nested->prompt_builder());
  EXPECT_EQ(cascade.fallback_lms[0]->_model_id().to_log_string(), "openai/nested");
  EXPECT_EQ(cascade.fallback_lms[1]->prompt().prompt_builder(), plain->prompt_builder());
}

}  // namespace
}  // namespace morv_inference::request_processor
