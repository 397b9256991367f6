/*
 * Tests the mixin that gives a component its request processor, and the function that builds a
 * processor from plain configuration. The mixin's accessor hands out a copy bound to the
 * component's class name, so several components can share one processor while their spans stay
 * distinct; its factories create the component with a processor in fallback form. Other tests pull
 * single values out of structured output, with a warning when a default replaces a missing value,
 * and check when the build function fails and what it logs.
 */
#include "morv_inference/request_processor/uses_lm_mixin.hpp"

#include <gtest/gtest.h>

#include "morv_core/component.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/request_processor/build_lm_request_processor.hpp"
#include "tests/support/echo_invoker.hpp"
#include "tests/support/run.hpp"
#include "tests/support/span_recorder.hpp"

namespace morv_inference::request_processor {
namespace {

using morv_core::Json;
using morv_core::LogLevel;
using morv_test::EchoInvoker;
using prompt_builder::PromptBuilder;

class Summarizer : public morv_core::Component, public UsesLM {
 public:
  // While this constructor runs, the object is still a Summarizer even when a Critic is being
  // built. The name "Critic" expected below can therefore be settled only after construction.
  explicit Summarizer(std::shared_ptr<LMRequestProcessor> processor, int limit = 3) : limit(limit) {
    set_lm_request_processor(processor);
  }
  using UsesLM::_parse_structured_output;
  int limit;
};

class Critic : public Summarizer {
 public:
  using Summarizer::Summarizer;
};

// Never receives a processor, so its accessor has to throw.
class Unassigned : public morv_core::Component, public UsesLM {};

// A typed record as structured output, in contrast to the raw JSON objects used in the other
// cases.
struct Answer : schema::Record {
  std::string class_name() const override { return "Answer"; }
  Json to_json() const override { return {{"value", "42"}}; }
};

TEST(UsesLMTest, BindsACopyToTheComponentName) {
  morv_test::SpanRecorder spans;
  auto shared = std::make_shared<LMRequestProcessor>(PromptBuilder::create("", "{q}"),
                                                     EchoInvoker::create("openai/m"));
  Summarizer summarizer(shared);
  Critic critic(shared);
  // The component must not hold the shared object itself, or binding the name for one component
  // would rename it for the other.
  EXPECT_NE(summarizer.lm_request_processor(), shared);
  EXPECT_FALSE(shared->trace_component_name().has_value());
  EXPECT_EQ(summarizer.lm_request_processor()->trace_component_name(), "Summarizer");
  EXPECT_EQ(critic.lm_request_processor()->trace_component_name(), "Critic");
  morv_test::run(critic.lm_request_processor()->process({{"q", "x"}}));
  EXPECT_EQ(spans.component_names(), std::vector<std::string>{"Critic"});
  EXPECT_THROW(Unassigned().lm_request_processor(), morv_core::AttributeError);
}

TEST(UsesLMTest, FactoriesWrapTheProcessorInTheFallbackForm) {
  auto builder = PromptBuilder::create("", "{q}");
  auto invoker = EchoInvoker::create("openai/m");
  // The trailing 7 is passed on to the component's constructor, replacing the default limit of 3.
  auto built = UsesLM::from_lm_components<Summarizer>(builder, invoker, {}, 7);
  EXPECT_EQ(built->limit, 7);
  // The cast succeeds only if the bound copy keeps its derived type; a copy made as the base class
  // would give null here.
  auto* fallback = dynamic_cast<FallbackLMRequestProcessor*>(built->lm_request_processor().get());
  ASSERT_NE(fallback, nullptr);
  EXPECT_TRUE(fallback->fallback_lmrp().empty());

  auto with_two = std::make_shared<FallbackLMRequestProcessor>(
      builder, invoker,
      std::vector<std::shared_ptr<LMRequestProcessor>>{
          std::make_shared<LMRequestProcessor>(builder, EchoInvoker::create("openai/a")),
          std::make_shared<LMRequestProcessor>(builder, EchoInvoker::create("openai/b"))});
  // Only the builder and the invoker are taken from the given processor; its two fallbacks are
  // dropped.
  auto taken = UsesLM::from_lm_request_processor<Summarizer>(with_two);
  auto* taken_processor =
      dynamic_cast<FallbackLMRequestProcessor*>(taken->lm_request_processor().get());
  ASSERT_NE(taken_processor, nullptr);
  EXPECT_TRUE(taken_processor->fallback_lmrp().empty());
  EXPECT_EQ(taken_processor->prompt_builder(), builder);
  EXPECT_EQ(taken_processor->lm_invoker(), invoker);
}

TEST(UsesLMTest, StructuredOutputNeedsATemplate) {
  try {
    // A schema alone isn't enough: with both templates left out the factory throws.
    UsesLM::with_structured_output<Summarizer>("openai/gpt-a",
                                               schema::ResponseSchema(Json{{"title", "A"}}));
    FAIL();
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(),
                 "At least one of `system_template` or `user_template` must be provided.");
  }
}

TEST(UsesLMTest, ExtractsValuesWithLoggedFallbacks) {
  morv_core::LogCapture logs;
  auto processor = std::make_shared<LMRequestProcessor>(PromptBuilder::create("", "{q}"),
                                                        EchoInvoker::create("openai/m"));
  Summarizer summarizer(processor);

  // A key that is present with a null value counts as found, so null is returned, the default
  // stays unused and nothing is logged.
  EXPECT_EQ(summarizer._parse_structured_output(Json{{"k", nullptr}}, "k", "fb"), Json(nullptr));
  EXPECT_TRUE(logs.messages(LogLevel::kWarning).empty());
  // An array has no keys to look up, so this is reported as a wrong type and not as a missing key.
  EXPECT_EQ(summarizer._parse_structured_output(Json::array({1}), "k", "fb"), "fb");
  EXPECT_EQ(summarizer._parse_structured_output(Json{{"a", 1}}, "k", "fb"), "fb");

  schema::LMOutput empty;
  // With no default given the result is null, which the warning prints as None.
  EXPECT_EQ(summarizer._parse_structured_output(empty, "k"), Json(nullptr));
  schema::LMOutput empty_mapping;
  empty_mapping.add_structured(Json::object());
  // An empty object is treated like absent structured output, so the warning doesn't mention the
  // key.
  EXPECT_EQ(summarizer._parse_structured_output(empty_mapping, "k", 1), 1);
  schema::LMOutput mapping;
  mapping.add_structured(Json{{"value", "x"}});
  EXPECT_EQ(summarizer._parse_structured_output(mapping, "value"), "x");
  EXPECT_EQ(summarizer._parse_structured_output(mapping, "other"), Json(nullptr));
  schema::LMOutput record;
  record.add_structured(std::make_shared<Answer>());
  // Records are searched by attribute: "value" yields "42", and a failed lookup is worded as a
  // missing attribute, not a missing key.
  EXPECT_EQ(summarizer._parse_structured_output(record, "value"), "42");
  EXPECT_EQ(summarizer._parse_structured_output(record, "missing", "fb"), "fb");

  // Six of the nine calls fall back, and their warnings appear in call order. Text defaults are
  // shown in quotes, the number 1 without them.
  EXPECT_EQ(logs.messages(LogLevel::kWarning),
            (std::vector<std::string>{
                "Invalid LM output type: <class 'list'>. Defaulting to 'fb'.",
                "Missing key 'k' in LM output. Defaulting to 'fb'.",
                "Missing structured output in LM output. Defaulting to None.",
                "Missing structured output in LM output. Defaulting to 1.",
                "Missing key 'other' in LM output. Defaulting to None.",
                "Missing attribute 'missing' in structured output. Defaulting to 'fb'.",
            }));
}

// A provider table whose one row builds echo invokers.
const utils::ProviderToInvokerMap<lm_invoker::BaseLMInvoker>& echo_table() {
  // A function-local static is built once, on first use, and lives until the program ends, so the
  // returned reference stays valid for callers.
  static const utils::ProviderToInvokerMap<lm_invoker::BaseLMInvoker> table = {
      {schema::ModelProvider::kOpenAI,
       {"EchoInvoker",
        [](const morv_core::Kwargs& kwargs) -> std::shared_ptr<lm_invoker::BaseLMInvoker> {
          // The factory receives the bare model name, so the provider prefix is added back to form
          // an id such as "openai/llama-3".
          std::string name = kwargs.json("model_name").get<std::string>();
          return EchoInvoker::create("openai/" + name);
        }}}};
  return table;
}

TEST(BuildLMRequestProcessorTest, BuildsThePromptBuilderFirst) {
  morv_core::LogCapture logs;
  // No template is given here either; the call must fail before anything is logged.
  EXPECT_THROW(build_lm_request_processor("no-such-provider/x"), morv_core::ValueError);
  EXPECT_TRUE(logs.records().empty());
  // Repeating a template that was already passed as an argument is a TypeError, as is the unknown
  // option below, and both are raised before the configuration is logged.
  EXPECT_THROW(build_lm_request_processor("openai/m", Json("k"), {}, "", "{q}",
                                          morv_core::Kwargs{{"user_template", "x"}}),
               morv_core::TypeError);
  EXPECT_THROW(build_lm_request_processor("openai/m", Json("k"), {}, "", "{q}",
                                          morv_core::Kwargs{{"unknown", 1}}),
               morv_core::TypeError);
  EXPECT_TRUE(logs.records().empty());
  EXPECT_THROW(build_lm_request_processor("voyage/m", Json("k"), {}, "", "{q}"),
               morv_core::ValueError)
      << "Voyage has no language-model invoker";
  // Uses the default provider table and checks construction alone; no request is processed.
  const auto processor = build_lm_request_processor("openai/m", Json("k"), {}, "", "{q}");
  ASSERT_NE(processor, nullptr);
}

TEST(BuildLMRequestProcessorTest, LogsTheConfigurationWithoutSecrets) {
  morv_core::LogCapture logs;
  // One secret sits inside the configuration and another is passed as the credential. They share a
  // prefix, so a single search of the log messages covers both.
  morv_core::Kwargs config{{"default_hyperparameters", {{"temperature", 0.5}}},
                           {"api_key", "sk-in-config"}};
  auto processor = build_lm_request_processor(
      "openai/llama-3", Json("sk-credential"), config, "Talk like a {role}.", "{query}",
      morv_core::Kwargs{{"key_defaults", {{"role", "pirate"}}}, {"use_jinja", true}}, echo_table());
  // A key with a default still belongs to the key set, so "role" is listed beside "query".
  EXPECT_EQ(processor->prompt_builder()->prompt_key_set(),
            (std::set<std::string>{"query", "role"}));
  EXPECT_EQ(processor->lm_invoker()->_model_id().to_log_string(), "openai/llama-3");
  // Shows that the configuration really was logged; otherwise the search for secrets would also
  // pass on an empty log.
  EXPECT_TRUE(logs.contains(LogLevel::kInfo, "temperature"));
  for (const auto& record : logs.records()) {
    EXPECT_EQ(record.message.find("sk-"), std::string::npos) << record.message;
  }
  // A parsed model id is accepted as well as a string, and a second build gets its own invoker
  // even for the same id.
  auto second = build_lm_request_processor(schema::ModelId::from_string("openai/llama-3"),
                                           Json("sk-credential"), {}, "", "{query}", std::nullopt,
                                           echo_table());
  EXPECT_NE(second->lm_invoker(), processor->lm_invoker());
  EXPECT_EQ(second->prompt_builder()->system_template(), "");
}

}  // namespace
}  // namespace morv_inference::request_processor
