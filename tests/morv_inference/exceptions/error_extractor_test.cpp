/*
 * Checks how a list of strategies becomes an extractor type, and how an extractor made from that
 * type turns a raw exception into an error of the invoker family. Strategies are asked in list
 * order, so the tests compare their names in order; when none matches, the result is
 * InvokerRuntimeError. The registry tests then tie providers to their lists and prove the order
 * with errors that more than one strategy could claim. The small strategy classes near the top
 * serve as fixtures for the naming and fallback rules.
 */
#include "morv_inference/exceptions/error_extractor/error_extractor.hpp"

#include <gtest/gtest.h>

#include <typeinfo>

#include "morv_core/errors.hpp"
#include "morv_inference/exceptions.hpp"
#include "morv_inference/exceptions/error_extractor.hpp"
#include "morv_inference/exceptions/error_extractor/langchain_extractor.hpp"
#include "morv_inference/exceptions/extractor_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/jina_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/openrouter_strategy.hpp"
#include "tests/morv_inference/exceptions/raw_errors.hpp"

namespace morv_inference::exceptions::error_extractor {
namespace {

namespace es = extractor_strategy;
using morv_core::Json;
using schema::ModelProvider;

// Reduces an extractor to the names of its strategies in asking order, so that a wrong order fails
// a comparison just as a missing strategy does.
std::vector<std::string> strategy_names(const BaseErrorExtractor& extractor) {
  std::vector<std::string> names;
  for (const auto& strategy : extractor.extractors()) {
    names.emplace_back(strategy->class_name());
  }
  return names;
}

// A valid strategy whose name breaks the naming rule.
class OddlyNamed : public es::BaseExtractionStrategy {
 public:
  // The missing ExtractionStrategy suffix is refused when this class leads a list and accepted in
  // a later place; the tests below use it for both.
  static constexpr std::string_view kClassName = "OddlyNamed";
  std::string_view class_name() const override { return kClassName; }
};

// Its base class is what matters: a list that already holds a strategy derived from
// CommonExtractionStrategy gets no second common strategy appended.
class DerivedCommonExtractionStrategy : public es::CommonExtractionStrategy {
 public:
  static constexpr std::string_view kClassName = "DerivedCommonExtractionStrategy";
  std::string_view class_name() const override { return kClassName; }
};

// Declines everything; records that it was asked.
class SilentExtractionStrategy : public es::BaseExtractionStrategy {
 public:
  static constexpr std::string_view kClassName = "SilentExtractionStrategy";
  std::string_view class_name() const override { return kClassName; }
};

// The returned reference points into the exception that the pointer owns. Callers must keep that
// pointer alive for as long as they use the reference, or finish with it inside the same full
// expression.
const BaseInvokerError& family(const std::exception_ptr& error) {
  const BaseInvokerError* translated = as_invoker_error(error);
  if (translated == nullptr) {
    // Throwing makes a result outside the family fail the test with a message instead of
    // dereferencing null.
    throw std::logic_error("not an error of the family");
  }
  return *translated;
}

// The extractor's name comes from its first strategy, with ExtractionStrategy replaced by
// ErrorExtractor. CommonExtractionStrategy is added at the end unless the list already covers it.
TEST(MakeProviderExtractorTest, NamesAndStrategyLists) {
  auto openai = make_provider_extractor(StrategyType::of<es::OpenAIExtractionStrategy>());
  EXPECT_EQ(openai->name(), "OpenAIErrorExtractor");
  EXPECT_EQ(openai->qualified_name(), "OpenAIErrorExtractor");
  EXPECT_EQ(openai->module(), "morv_inference.exceptions.error_extractor.error_extractor");
  EXPECT_EQ(strategy_names(*openai->create()),
            (std::vector<std::string>{"OpenAIExtractionStrategy", "CommonExtractionStrategy"}));

  auto common = make_provider_extractor(StrategyType::of<es::CommonExtractionStrategy>());
  EXPECT_EQ(common->name(), "CommonErrorExtractor");
  // The generated type shares its name with the declared CommonErrorExtractor but is not equal to
  // it, so types are not compared by name.
  EXPECT_NE(common, ErrorExtractorType::of<CommonErrorExtractor>());
  EXPECT_EQ(strategy_names(*common->create()),
            (std::vector<std::string>{"CommonExtractionStrategy"}));

  // The derived common strategy sits in the middle, which shows that its presence anywhere in the
  // list suppresses the appended one. OddlyNamed passes because it is not first.
  const std::vector<StrategyType> middle = {StrategyType::of<SilentExtractionStrategy>(),
                                            StrategyType::of<DerivedCommonExtractionStrategy>(),
                                            StrategyType::of<OddlyNamed>()};
  auto with_middle = make_provider_extractor(middle);
  EXPECT_EQ(strategy_names(*with_middle->create()),
            (std::vector<std::string>{"SilentExtractionStrategy", "DerivedCommonExtractionStrategy",
                                      "OddlyNamed"}));
  EXPECT_EQ(middle.size(), 3u);  // The caller's list is left alone.

  auto again = make_provider_extractor(StrategyType::of<es::OpenAIExtractionStrategy>());
  // Two calls with the same strategy give two distinct types, so callers that need a stable
  // identity have to keep the type they got.
  EXPECT_NE(again, openai);
  EXPECT_EQ(again->name(), openai->name());
  auto first = openai->create();
  auto second = openai->create();
  // Both extractors are still alive here, so differing addresses prove that create() builds fresh
  // strategies for each one and shares none.
  EXPECT_NE(first->extractors().front().get(), second->extractors().front().get());
}

// Fixes the messages of the rejections and the order of the checks behind them.
TEST(MakeProviderExtractorTest, RejectsBadArguments) {
  try {
    make_provider_extractor(std::vector<StrategyType>{});
    FAIL() << "an empty list was accepted";
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(), "strategy_classes cannot be empty.");
  }
  try {
    make_provider_extractor(StrategyType::of<OddlyNamed>());
    FAIL() << "a badly named primary strategy was accepted";
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(),
                 "OddlyNamed must end with 'ExtractionStrategy' for proper naming convention.");
  }

  // A strategy whose construction needs what it is not given.
  const StrategyType needs_arguments("NeedsArgsExtractionStrategy",
                                     []() -> std::unique_ptr<es::BaseExtractionStrategy> {
                                       // Stands for a constructor that can't run without
                                       // arguments. The TypeError is the signal that gets
                                       // translated, as the contrast with the RuntimeError further
                                       // down shows.
                                       throw morv_core::TypeError("missing argument 'x'");
                                     });
  try {
    // Both elements are faulty in different ways: the first has a bad name, the second can't be
    // built. The TypeError that arrives shows which check runs first.
    make_provider_extractor(
        std::vector<StrategyType>{StrategyType::of<OddlyNamed>(), needs_arguments});
    FAIL() << "a strategy that cannot be built was accepted";
  } catch (const morv_core::TypeError& error) {
    // Every element is tested before the naming rule.
    EXPECT_STREQ(error.what(),
                 "NeedsArgsExtractionStrategy must be instantiable with no arguments.");
    // The outer error has to carry the original one as its nested exception, so the reason for the
    // failed construction is not lost. Without a nested exception, rethrow_if_nested returns and
    // the FAIL below is reached.
    try {
      std::rethrow_if_nested(error);
      FAIL() << "the construction's error is not attached";
    } catch (const morv_core::TypeError& cause) {
      EXPECT_STREQ(cause.what(), "missing argument 'x'");
    }
  }
  const StrategyType fails_otherwise("BrokenExtractionStrategy",
                                     []() -> std::unique_ptr<es::BaseExtractionStrategy> {
                                       throw morv_core::RuntimeError("boom");
                                     });
  // Errors other than TypeError pass through with their own type and are not reworded as a
  // missing-argument problem.
  EXPECT_THROW(make_provider_extractor(fails_otherwise), morv_core::RuntimeError);
}

TEST(BaseErrorExtractorTest, Resolve) {
  auto extractor =
      make_provider_extractor(StrategyType::of<es::OpenAIExtractionStrategy>())->create();
  const std::exception_ptr own = InvokerRuntimeError({.class_name = "X"}).to_exception_ptr();
  // Comparing exception pointers checks for the same object, so an error already in the family
  // must come back as it is, without a copy or a second wrapping.
  EXPECT_EQ(extractor->resolve(own, "Inv"), own);

  const auto raw = morv_test::raised({.class_path = "httpx.ConnectTimeout", .message = "slow"});
  EXPECT_EQ(family(extractor->resolve(raw.ptr(), "Inv")).error_class().name(), "APITimeoutError");

  // With no strategies at all, the extractor goes straight to its fallback, which isolates that
  // path from any matching rule.
  BaseErrorExtractor empty({});
  const auto unknown = morv_test::raised({.class_path = "sdk.Odd", .message = "odd"});
  // The pointer is kept in a variable because the reference taken from it on the next line is used
  // by all the checks that follow.
  const std::exception_ptr resolved = empty.resolve(unknown.ptr(), "Inv");
  const BaseInvokerError& fallback = family(resolved);
  EXPECT_EQ(fallback.error_class().name(), "InvokerRuntimeError");
  EXPECT_EQ(fallback.message(),
            "[Inv] An unexpected error occurred during model invocation. Please try again or "
            "contact support if the problem persists.");
  EXPECT_EQ(fallback.debug_info().at("class_name"), "Inv");
  // The type is the last segment of the class path: "sdk.Odd" is recorded as "Odd".
  EXPECT_EQ(fallback.debug_info().at("error_type"), "Odd");
  EXPECT_EQ(fallback.debug_info().at("original_message"), "odd");
  EXPECT_TRUE(fallback.debug_info().contains("traceback"));

  // A standard exception has no class path or status to match on. It still has to resolve, and its
  // type is recorded without the std prefix.
  const auto plain = std::make_exception_ptr(std::runtime_error("socket closed"));
  const std::exception_ptr plain_resolved = CommonErrorExtractor().resolve(plain, "Inv");
  const BaseInvokerError& wrapped = family(plain_resolved);
  EXPECT_EQ(wrapped.error_class().name(), "InvokerRuntimeError");
  EXPECT_EQ(wrapped.debug_info().at("error_type"), "runtime_error");
}

// Walks the registry row by row, so the test fixes the order of the entries as well as their
// content. Adding a provider means adding a row here and raising the count near the end.
TEST(ErrorExtractorRegistryTest, Entries) {
  const std::vector<std::pair<ModelProvider, std::vector<std::string>>> expected = {
      {ModelProvider::kAnthropic, {"AnthropicExtractionStrategy"}},
      {ModelProvider::kAzureOpenAI, {"OpenAIExtractionStrategy"}},
      {ModelProvider::kBedrock, {"BedrockExtractionStrategy"}},
      {ModelProvider::kCohere, {"CohereExtractionStrategy"}},
      {ModelProvider::kDatasaur, {"OpenAIExtractionStrategy"}},
      {ModelProvider::kDeepSeek, {"OpenAIExtractionStrategy"}},
      {ModelProvider::kGoogle, {"GoogleExtractionStrategy"}},
      {ModelProvider::kJina, {"JinaExtractionStrategy"}},
      {ModelProvider::kLangChain,
       {"LangChainExtractionStrategy", "OpenAIExtractionStrategy", "AnthropicExtractionStrategy",
        "BedrockExtractionStrategy", "CohereExtractionStrategy", "GoogleExtractionStrategy"}},
      {ModelProvider::kLiteLLM, {"LiteLLMExtractionStrategy"}},
      {ModelProvider::kOpenAI, {"OpenAIExtractionStrategy"}},
      {ModelProvider::kOpenAIChatCompletions, {"OpenAIExtractionStrategy"}},
      {ModelProvider::kOpenRouter,
       {"ZuduDoreExtractionStrategy", "OpenRouterOpenAIExtractionStrategy"}},
      {ModelProvider::kPortkey, {"OpenAIExtractionStrategy"}},
      {ModelProvider::kSeaLion, {"OpenAIExtractionStrategy"}},
      {ModelProvider::kTwelveLabs, {"TwelveLabsExtractionStrategy"}},
      {ModelProvider::kZuduDore, {"ZuduDoreExtractionStrategy"}},
      {ModelProvider::kVoyage, {"VoyageExtractionStrategy"}},
      {ModelProvider::kXAI, {"XAIExtractionStrategy"}},
  };
  // This has to be an ASSERT: the loop indexes the map with positions from the expected list and
  // would run past the end of a shorter map.
  ASSERT_EQ(EXTRACTOR_MAP.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [provider, strategies] = expected[i];
    EXPECT_EQ((*EXTRACTOR_MAP)[i].first, provider) << i;
    auto type = get_error_extractor(provider);
    EXPECT_EQ(type, (*EXTRACTOR_MAP)[i].second);
    std::vector<std::string> with_common = strategies;
    // The table leaves out the common strategy because every entry ends with it; it is appended
    // here before comparing.
    with_common.emplace_back("CommonExtractionStrategy");
    EXPECT_EQ(strategy_names(*type->create()), with_common) << morv_core::to_string(provider);
    std::string name = strategies.front();
    // 18 is the length of "ExtractionStrategy", so "JinaExtractionStrategy" becomes
    // "JinaErrorExtractor". An entry with several strategies takes its name from the first.
    name.replace(name.find("ExtractionStrategy"), 18, "ErrorExtractor");
    EXPECT_EQ(type->name(), name);
  }
  // Both providers use the same strategy list, yet each has an extractor type of its own.
  EXPECT_NE(get_error_extractor(ModelProvider::kOpenAI),
            get_error_extractor(ModelProvider::kDeepSeek));
  // Providers without an entry get the declared common extractor, not an error.
  for (auto provider : {ModelProvider::kGroq, ModelProvider::kAlibaba, ModelProvider::kVLLM}) {
    EXPECT_EQ(get_error_extractor(provider), ErrorExtractorType::of<CommonErrorExtractor>());
  }

  auto all = get_all_provider_extractors();
  // One extractor per registry row, in registry order, which the checks on the first and last
  // names confirm.
  ASSERT_EQ(all.size(), 19u);
  EXPECT_EQ(all.front()->class_name(), "AnthropicErrorExtractor");
  EXPECT_EQ(all.back()->class_name(), "XAIErrorExtractor");
  // The earlier list is still alive, so a different address means that the call built new
  // extractors and did not hand out cached ones.
  EXPECT_NE(get_all_provider_extractors().front().get(), all.front().get());
}

// The same strategy list exists twice, once in the declared class and once in the registry.
// Comparing names and then results keeps the two from drifting apart.
TEST(LangChainErrorExtractorTest, MatchesTheRegistryEntry) {
  LangChainErrorExtractor declared;
  auto registered = get_error_extractor(ModelProvider::kLangChain)->create();
  EXPECT_EQ(strategy_names(declared), strategy_names(*registered));
  // The first two rows share a class path: an error_code of MODEL_NOT_FOUND overrides it, and
  // without that attribute the rate limit stands. The last row matches no strategy and reaches the
  // fallback.
  const std::vector<std::pair<morv_test::RawFields, std::string>> cases = {
      {{.class_path = "openai.RateLimitError", .attributes = {{"error_code", "MODEL_NOT_FOUND"}}},
       "ModelNotFoundError"},
      {{.class_path = "openai.RateLimitError", .status_code = 429}, "ProviderRateLimitError"},
      {{.class_path = "anthropic.AnthropicError"}, "ModelNotFoundError"},
      {{.class_path = "google.genai.errors.ResourceExhausted"}, "ProviderRateLimitError"},
      {{.class_path = "httpx.ReadTimeout"}, "APITimeoutError"},
      {{.class_path = "langchain_core.Other", .message = "odd"}, "InvokerRuntimeError"},
  };
  for (const auto& [raw, name] : cases) {
    // Holding the raised error in a variable lets both extractors resolve the same exception.
    const auto error = morv_test::raised(raw);
    EXPECT_EQ(family(declared.resolve(error.ptr(), "Inv")).error_class().name(), name);
    EXPECT_EQ(family(registered->resolve(error.ptr(), "Inv")).error_class().name(), name);
  }
}

TEST(ErrorExtractorRegistryTest, OpenRouterAsksZuduDoreFirst) {
  auto extractor = get_error_extractor(ModelProvider::kOpenRouter)->create();
  // ZuduDore classifies the SDK's errors; OpenRouter the OpenAI client's.
  const auto sdk =
      morv_test::raised({.class_path = "zududore_sdk._core.errors.ZuduDoreAPITimeoutError"});
  EXPECT_EQ(family(extractor->resolve(sdk.ptr(), "Inv")).error_class().name(), "APITimeoutError");
  // The first strategy has to decline this error for the second to see it. The 402 status is then
  // what makes it a billing error.
  const auto openai =
      morv_test::raised({.class_path = "openai.APIStatusError", .status_code = 402});
  EXPECT_EQ(family(extractor->resolve(openai.ptr(), "Inv")).error_class().name(),
            "ProviderBillingError");
}

}  // namespace
}  // namespace morv_inference::exceptions::error_extractor
