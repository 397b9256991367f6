/*
 * Exercises how a component matches invokers to its prompt slots at construction and how it falls
 * back between them when called. Construction validates the slot names first, then gives an
 * invoker without a prompt builder the slot's default one, so the tests inspect the invokers they
 * passed in as well as the component. Echo invokers return the prompt text, which makes the
 * rendered template visible in the output, and log and span recorders show which attempts took
 * place. The last tests cover the deprecated conversions, building from configuration and
 * structured output.
 */
#include "morv_inference/component/lm_component.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/component/generic_lm_component.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/operations/base_operations.hpp"
#include "morv_inference/request_processor/prompt_operations.hpp"
#include "tests/support/echo_invoker.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/run.hpp"
#include "tests/support/span_recorder.hpp"

namespace morv_inference::component {
namespace {

using morv_core::Json;
using morv_core::LogLevel;
using morv_test::EchoInvoker;
using morv_test::error_of;
using prompt_builder::PromptBuilder;
using request_processor::build_prompt;
using request_processor::PromptBuildInput;

// Two named slots and no 'default' one, so passing a single bare invoker is an error here. A slot
// lists its required variables, then its system and user templates; 'draft' has an empty system
// template and 'review' has "Review.", which lets a test tell whose default was applied.
class TwoSlots : public LMComponent {
 public:
  std::optional<std::map<std::string, LMComponentSlot>> lm_slots() const override {
    return std::map<std::string, LMComponentSlot>{
        {"draft", {{"topic"}, "", "Draft {topic}"}},
        {"review", {{"text"}, "Review.", "{text}"}},
    };
  }
};

// Declares a required variable but no slot templates, so there is no default prompt to build and
// the invoker has to arrive with a builder that covers `q`.
class NoDefaults : public LMComponent {
 public:
  std::set<std::string> prompt_vars() const override { return {"q"}; }
};

// Returns a map that is present but empty, which is a different case from returning no map at all
// and is refused at construction.
class EmptySlots : public LMComponent {
 public:
  std::optional<std::map<std::string, LMComponentSlot>> lm_slots() const override {
    return std::map<std::string, LMComponentSlot>{};
  }
};

// Adds no behaviour. It exists so that the span test can tell the concrete class's name from that
// of its base.
class Asker : public GenericLMComponent {};

std::shared_ptr<EchoInvoker> echo(const std::string& id = "openai/m") {
  return EchoInvoker::create(id);
}

TEST(LMComponentTest, AttachesDefaultPromptBuilders) {
  auto invoker = echo();
  auto component = LMComponent::create<GenericLMComponent>(invoker);
  ASSERT_NE(invoker->prompt().prompt_builder(), nullptr);
  EXPECT_EQ(invoker->prompt().prompt_builder()->user_template(), "{query}");
  EXPECT_EQ(std::get<LMInvokerPtr>(component->lm_invoker()), invoker);
  EXPECT_TRUE(std::get<std::vector<LMInvokerPtr>>(component->fallback_lms()).empty());

  // An invoker that already has a builder keeps it: the pointer taken before construction must
  // still be the one attached afterwards. The extra `{x}` in its template is accepted as well.
  auto own = echo();
  build_prompt(*own, PromptBuildInput{.system_template = "S", .user_template = "{query} {x}"});
  auto builder = own->prompt().prompt_builder();
  LMComponent::create<GenericLMComponent>(std::map<std::string, LMInvokerPtr>{{"default", own}});
  EXPECT_EQ(own->prompt().prompt_builder(), builder);
}

TEST(LMComponentTest, RejectsInvokersThatDoNotFitTheSlots) {
  struct Case {
    std::function<void()> build;
    std::string message;
  };
  // Lives outside the table because the sharing case needs the same object in two slots; two calls
  // to `echo()` would give distinct invokers and pass.
  auto shared = echo();
  for (const auto& c : std::vector<Case>{
           {[] { LMComponent::create<EmptySlots>(echo()); }, "'lm_slots' must not be empty."},
           {[] { LMComponent::create<TwoSlots>(echo()); },
            "LM invoker contains unknown slots: ['default']."},
           {[] { LMComponent::create<GenericLMComponent>(std::map<std::string, LMInvokerPtr>{}); },
            "Missing LM invoker for required slots: ['default']."},
           {[] {
              // 'review' is missing here too, yet the expected message names the unknown 'other',
              // so unknown slots are reported ahead of missing ones.
              LMComponent::create<TwoSlots>(
                  std::map<std::string, LMInvokerPtr>{{"draft", echo()}, {"other", echo()}});
            },
            "LM invoker contains unknown slots: ['other']."},
           {[&] {
              LMComponent::create<TwoSlots>(
                  std::map<std::string, LMInvokerPtr>{{"draft", shared}, {"review", shared}});
            },
            "The same invoker object cannot be shared across slots that require default prompt "
            "building. Please pass a separate invoker instance per slot."},
           {[] {
              // A flat fallback list counts as belonging to 'default', which this component does
              // not have. Multi-slot components take fallbacks as a map keyed by slot.
              LMComponent::create<TwoSlots>(
                  std::map<std::string, LMInvokerPtr>{{"draft", echo()}, {"review", echo()}},
                  std::vector<LMInvokerPtr>{echo()});
            },
            "Fallback invoker contains unknown slots: ['default']."},
           {[] { LMComponent::create<NoDefaults>(echo("openai/plain")); },
            "'openai/plain' requires a prompt builder."},
           {[] {
              // Having a builder is not enough: its template yields the key `other`, while the
              // component requires `q`.
              auto invoker = echo("openai/keys");
              build_prompt(*invoker, PromptBuildInput{.user_template = "{other}"});
              LMComponent::create<NoDefaults>(invoker);
            },
            "'openai/keys' prompt builder missing prompt vars: ['q']."},
       }) {
    EXPECT_EQ(error_of(c.build), c.message);
  }
}

TEST(LMComponentTest, ResolvesFallbacksPerSlot) {
  auto draft = echo();
  auto review = echo();
  auto backup = echo();
  auto component = LMComponent::create<TwoSlots>(
      std::map<std::string, LMInvokerPtr>{{"draft", draft}, {"review", review}},
      std::map<std::string, std::vector<LMInvokerPtr>>{{"review", {backup}}});
  // Although fallbacks were given for 'review' alone, the stored map also has an entry for
  // 'draft', holding an empty list, so `at` does not throw for it.
  auto fallbacks =
      std::get<std::map<std::string, std::vector<LMInvokerPtr>>>(component->fallback_lms());
  EXPECT_TRUE(fallbacks.at("draft").empty());
  EXPECT_EQ(fallbacks.at("review"), std::vector<LMInvokerPtr>{backup});
  // Fallback invokers receive their slot's default prompt too; otherwise a fallback would have no
  // template to render.
  EXPECT_EQ(backup->prompt().prompt_builder()->system_template(), "Review.");
  // With no slot named, the call looks for 'default', which fails on a component whose slots are
  // all named otherwise.
  EXPECT_EQ(error_of([&] { morv_test::run(component->_invoke_lm({})); }),
            "Unknown slot 'default'. Known slots are: ['draft', 'review'].");
}

exceptions::InvokerRuntimeError library_error() {
  return exceptions::InvokerRuntimeError(exceptions::ErrorArgs{.message = "boom"});
}

TEST(LMComponentTest, InvokesWithFallbackAndTheComponentName) {
  morv_test::SpanRecorder spans;
  morv_core::LogCapture logs;
  auto primary = echo("openai/primary");
  auto backup = echo("openai/backup");
  auto component = LMComponent::create<Asker>(primary, std::vector<LMInvokerPtr>{backup});

  // The scripted failure hits the primary's next call, so the backup answers and the echoed text
  // still comes from the rendered query.
  primary->fail_next(library_error());
  Json caller = {{"morv.component.name", "caller"}};
  auto output =
      morv_test::run(component->invoke("Where?", {.options = {.trace_attributes = caller}}));
  EXPECT_EQ(output.text(), "Where?");
  // The component puts its own name in the trace attributes, but on its own copy: the caller's
  // object must keep the value it came with.
  EXPECT_EQ(caller["morv.component.name"], "caller");
  // Two entries, one for the failed primary attempt and one for the backup, both under the
  // component's name rather than the caller's.
  EXPECT_EQ(spans.component_names(), (std::vector<std::string>{"Asker", "Asker"}));
  EXPECT_EQ(logs.messages(LogLevel::kWarning),
            std::vector<std::string>{"Invoker 'openai/primary' failed for slot 'default' with "
                                     "InvokerRuntimeError. Falling back to next invoker."});

  logs.clear();
  // When both invokers fail, the last error surfaces: "boom" from the backup, not "slow" from the
  // primary. Both failures are logged, hence two warnings.
  primary->fail_next(morv_core::TimeoutError("slow"));
  backup->fail_next(library_error());
  EXPECT_EQ(error_of([&] { morv_test::run(component->invoke("q")); }), "boom");
  EXPECT_EQ(logs.messages(LogLevel::kWarning).size(), 2u);

  // A missing prompt variable is the caller's mistake and would fail on any invoker, so it must
  // neither trigger a fallback nor log a warning. The unchanged call count proves the backup was
  // not tried.
  std::size_t calls = backup->calls().size();
  logs.clear();
  EXPECT_EQ(error_of([&] { morv_test::run(component->_invoke_lm({})); }),
            "Missing required keys: {'query'}");
  EXPECT_TRUE(logs.messages(LogLevel::kWarning).empty());
  EXPECT_EQ(backup->calls().size(), calls);
}

TEST(GenericLMComponentTest, RunsThroughTheComponentInterface) {
  morv_core::LogCapture logs;
  auto invoker = echo();
  auto component = LMComponent::create<GenericLMComponent>(invoker);
  std::any result =
      morv_test::run(component->run(morv_core::Kwargs{{"query", "Hi"}, {"extra", 1}}));
  EXPECT_EQ(std::any_cast<schema::LMOutput>(result).text(), "Hi");
  ASSERT_EQ(invoker->calls().size(), 1u);
  // The ignored `extra` key leaves no trace in the prompt: one user message and no system entry.
  EXPECT_EQ(invoker->calls()[0], (Json::array({{{"role", "user"}, {"texts", {"Hi"}}}})));
  EXPECT_TRUE(logs.contains(LogLevel::kWarning, "Ignoring extra keys: {'extra'}"));
  EXPECT_EQ(error_of([&] {
              morv_test::run(component->run(morv_core::Kwargs{{"query", "Hi"}, {"slot", "x"}}));
            }),
            "Unknown slot 'x'. Known slots are: ['default'].");
  EXPECT_EQ(component->class_name(), "GenericLMComponent");
}

TEST(LMComponentTest, DeprecatedBridgesConvertProcessorsIntoInvokers) {
  morv_core::LogCapture logs;
  auto builder = PromptBuilder::create("", "{query}");
  auto invoker = echo("openai/p");
  auto backup = std::make_shared<request_processor::LMRequestProcessor>(
      PromptBuilder::create("", "again {query}"), echo("openai/b"));
  auto component = LMComponent::from_lm_components<GenericLMComponent>(builder, invoker, {backup});
  auto primary = std::get<LMInvokerPtr>(component->lm_invoker());
  // The conversion yields a new invoker and leaves the one passed in alone, while the builder is
  // shared by pointer.
  EXPECT_NE(primary, invoker);
  EXPECT_EQ(primary->prompt().prompt_builder(), builder);
  auto fallbacks = std::get<std::vector<LMInvokerPtr>>(component->fallback_lms());
  ASSERT_EQ(fallbacks.size(), 1u);
  EXPECT_EQ(fallbacks[0]->prompt().prompt_builder(), backup->prompt_builder());
  EXPECT_TRUE(logs.contains(LogLevel::kWarning,
                            "from_lm_components is deprecated and will be removed in v0.8."));

  // This processor carries a backup of its own, but the component built from it is expected to
  // have an empty fallback list.
  auto nested = std::make_shared<request_processor::FallbackLMRequestProcessor>(
      builder, invoker,
      std::vector<std::shared_ptr<request_processor::LMRequestProcessor>>{backup});
  auto taken = LMComponent::from_lm_request_processor<GenericLMComponent>(nested);
  EXPECT_TRUE(std::get<std::vector<LMInvokerPtr>>(taken->fallback_lms()).empty());
  EXPECT_TRUE(logs.contains(
      LogLevel::kWarning, "from_lm_request_processor is deprecated and will be removed in v0.8."));
}

TEST(LMComponentTest, FromConfigBuildsTheInvokerFirst) {
  morv_core::LogCapture logs;
  // A provider without a language-model invoker (Voyage embeds only): the
  // builder's error comes before any template is looked at.
  EXPECT_EQ(error_of([] {
              // `rfind` with position 0 tests for a prefix: a result of 0 means the message starts
              // with this text, whatever list of providers follows.
              LMComponent::from_config<GenericLMComponent>("voyage/m", Json("k"), {}, "", "");
            }).rfind("Invalid model provider: 'voyage'.", 0),
            0u);
  EXPECT_THROW(LMComponent::from_config<GenericLMComponent>("not a model id"),
               morv_core::ValueError);
}

TEST(LMComponentTest, ParsesStructuredOutput) {
  morv_core::LogCapture logs;
  auto component = LMComponent::create<GenericLMComponent>(echo());
  schema::LMOutput none;
  // An output without structured content gives an empty optional and a warning instead of an
  // exception.
  EXPECT_EQ(component->_parse_structured_output(none), std::nullopt);
  EXPECT_TRUE(logs.contains(LogLevel::kWarning, "Failed to parse structured output: None"));
  schema::LMOutput mapping;
  mapping.add_structured(Json{{"a", 1}});
  EXPECT_EQ(component->_parse_structured_output(mapping), (Json{{"a", 1}}));
}

}  // namespace
}  // namespace morv_inference::component
