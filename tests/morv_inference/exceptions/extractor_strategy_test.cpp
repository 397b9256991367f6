/*
 * Runs the shared error-resolution steps through small strategies whose outcome can be worked out
 * by hand. AttributeStrategy takes the response detail and status from named attributes of the raw
 * error, so each row chooses the stage it exercises by the fields it sets. DefaultingStrategy adds
 * a fallback class, and FailingFactoryStrategy has a factory that throws. Tables of named raw
 * errors go through expect_resolutions with the error class they should give, while decided_by and
 * direct parse calls check the debug information. The last test covers CommonExtractionStrategy,
 * where a listed status comes before a listed class path.
 */
#include "morv_inference/exceptions/extractor_strategy/extractor_strategy.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_inference/exceptions/extractor_strategy/common_strategy.hpp"
#include "tests/morv_inference/exceptions/raw_errors.hpp"

namespace morv_inference::exceptions::extractor_strategy {
namespace {

using morv_core::Json;
using morv_test::expect_resolutions;
using morv_test::raised;

// Reads its values from named attributes so one class covers every stage.
class AttributeStrategy : public BaseExtractionStrategy {
 public:
  const ErrorTable& response_detail_mapping() const override {
    // The table is static because the method returns a reference to it, which has to stay valid
    // after the call.
    static const ErrorTable table = {{"slow", error_factory<ProviderRateLimitError>()},
                                     {"", error_factory<ProviderAuthError>()}};
    return table;
  }
  const ErrorTable& message_pattern_mapping() const override {
    // Row order matters, because the first matching pattern decides. "rate limit" fits the first
    // two rows and takes the first. "hit the rate limit" misses the first, since matching starts
    // at the first character, and falls to `.*limit`. The unclosed parenthesis in `broken(` must
    // stay: it is an invalid expression that ends the stage, so "after that" never gets to the
    // `after` row.
    static const ErrorTable table = {
        {"rate limit", error_factory<ProviderRateLimitError>()},
        {".*limit", error_factory<ProviderBillingError>()},
        {"broken(", error_factory<ProviderAuthError>()},
        {"after", error_factory<ModelNotFoundError>()},
        {".*phrase", error_factory<ContextOverflowError>()},
    };
    return table;
  }
  const ErrorTable& exception_mapping() const override {
    // The lookup is by the full class path, so "sdk.ListedChild" finds nothing although it begins
    // with this key.
    static const ErrorTable table = {{"sdk.Listed", error_factory<ProviderInternalError>()}};
    return table;
  }

 protected:
  Json extract_response_detail(const RawError& error) const override {
    // The value "explode" makes the extractor throw. With status 404 on the same error only the
    // detail stage is lost, and the status still gives ModelNotFoundError.
    if (error.attribute("detail") == "explode") {
      throw morv_core::RuntimeError("cannot read");
    }
    return error.attribute("detail");
  }
  // Passes the attribute on with its JSON type unchanged. The numbers 429 and 429.0 both equal the
  // integer key 429, while the text "429" does not.
  Json extract_status_code(const RawError& error) const override {
    return error.attribute("status");
  }
};

// Inherits the tables, so an error they resolve keeps its usual class and only an unresolved one
// gets the default.
class DefaultingStrategy : public AttributeStrategy {
 public:
  const ErrorFactory* default_error_factory() const override {
    // The caller receives a pointer, so the factory needs static storage to outlive the call.
    static const ErrorFactory factory = error_factory<InvokerRuntimeError>();
    return &factory;
  }
};

class FailingFactoryStrategy : public BaseExtractionStrategy {
 public:
  const ErrorTable& exception_mapping() const override {
    static const ErrorTable table = {
        {"sdk.Bad", [](const FactoryArgs&) -> std::unique_ptr<BaseInvokerError> {
           // Throws while the error is being built, after the class path has already matched.
           throw morv_core::TypeError("factory rejected its keywords");
         }}};
    return table;
  }
};

TEST(ExtractionStrategyBaseTest, BaseTablesAndStageKeys) {
  BaseExtractionStrategy bare;
  EXPECT_EQ(bare.status_code_mapping().size(), 10u);
  // Comparing vectors checks the order of the keys too: they come back in table order, not sorted.
  EXPECT_EQ(bare.status_code_mapping().keys(),
            (std::vector<int>{404, 400, 401, 402, 403, 429, 500, 503, 422, 529}));
  // The addresses differ, so the strategy works on a table of its own and not on the global
  // object.
  EXPECT_NE(&bare.status_code_mapping(), &HTTP_STATUS_TO_EXCEPTION_MAP.get());
  // 429 is a key of the base table, yet the error stays unresolved: a subclass has to supply the
  // status, as AttributeStrategy does by overriding extract_status_code.
  expect_resolutions(bare, {
                               {"status",
                                {.class_path = "openai.RateLimitError",
                                 .message = "rate limit",
                                 .status_code = 429,
                                 .code = "rate_limit_exceeded"},
                                ""},
                           });
  EXPECT_EQ(morv_core::to_string(ErrorResolverType::kMessagePattern), "message");
  EXPECT_EQ(static_cast<int>(ExtendedHTTPStatus::kServiceOverloaded), 529);
}

TEST(ExtractionStrategyBaseTest, StagesInOrder) {
  AttributeStrategy strategy;
  // Rows that set two fields prove precedence: detail "slow" with status 404 gives
  // ProviderRateLimitError, so the detail is tried before the status. 502 and 504 stay unresolved
  // because the base table has no such keys.
  expect_resolutions(
      strategy,
      {
          {"429", {.attributes = {{"status", 429}}}, "ProviderRateLimitError"},
          {"402 is auth", {.attributes = {{"status", 402}}}, "ProviderAuthError"},
          {"529", {.attributes = {{"status", 529}}}, "ProviderOverloadedError"},
          {"502", {.attributes = {{"status", 502}}}, ""},
          {"504", {.attributes = {{"status", 504}}}, ""},
          {"429.0 equals 429", {.attributes = {{"status", 429.0}}}, "ProviderRateLimitError"},
          {"status as text", {.attributes = {{"status", "429"}}}, ""},
          {"detail before status",
           {.attributes = {{"detail", "slow"}, {"status", 404}}},
           "ProviderRateLimitError"},
          {"empty detail never resolves", {.attributes = {{"detail", ""}}}, ""},
          {"zero status never resolves", {.attributes = {{"status", 0}}}, ""},
          {"failing extractor skips its stage",
           {.attributes = {{"detail", "explode"}, {"status", 404}}},
           "ModelNotFoundError"},
          {"earlier pattern wins", {.message = "rate limit"}, "ProviderRateLimitError"},
          {"anchored at the start", {.message = "hit the rate limit"}, "ProviderBillingError"},
          {"invalid pattern ends the stage", {.message = "after that"}, ""},
          {"dot stops at a line break", {.message = "first\nphrase"}, ""},
          {"exact class path", {.class_path = "sdk.Listed"}, "ProviderInternalError"},
          {"no base-class match", {.class_path = "sdk.ListedChild"}, ""},
      });
}

TEST(ExtractionStrategyBaseTest, DebugInfoHoldsTheDecidingValue) {
  AttributeStrategy strategy;
  EXPECT_EQ(morv_test::decided_by(strategy, {.attributes = {{"status", 429}}}),
            Json({{"status_code", 429}}));
  // The entry holds "rate limit", not the whole message "rate limit reached".
  EXPECT_EQ(morv_test::decided_by(strategy, {.message = "rate limit reached"}),
            Json({{"message", "rate limit"}}));
  EXPECT_EQ(morv_test::decided_by(strategy, {.class_path = "sdk.Listed"}),
            Json({{"exception_name", "sdk.Listed"}}));
  auto error = strategy.parse(raised({.attributes = {{"detail", "slow"}}}), "Inv");
  // parse can return null for an unresolved error, so the test must stop here before the pointer
  // is used.
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message(), "[Inv] The request was rate limited. Please try again later.");
  std::vector<std::string> keys;
  for (const auto& [key, value] : error->debug_info().entries().items()) {
    keys.push_back(key);
  }
  // The deciding value comes first, followed by the general entries. Sorted keys would put
  // class_name in front, so this also checks that insertion order is kept.
  EXPECT_EQ(keys, (std::vector<std::string>{"response_detail", "class_name", "error_type",
                                            "original_message", "traceback"}));
}

TEST(ExtractionStrategyBaseTest, DefaultFactoryAndFailingFactory) {
  DefaultingStrategy defaulting;
  auto unresolved = defaulting.parse(raised({.class_path = "sdk.Other"}), "Inv");
  ASSERT_NE(unresolved, nullptr);
  EXPECT_EQ(unresolved->error_class().name(), "InvokerRuntimeError");
  EXPECT_EQ(unresolved->debug_info().at("class_name"), "Inv");
  // No stage decided the result, so the default error carries the invoker name but no deciding
  // value.
  EXPECT_FALSE(unresolved->debug_info().contains("exception_name"));
  expect_resolutions(
      defaulting,
      {{"resolved rows unaffected", {.class_path = "sdk.Listed"}, "ProviderInternalError"}});

  FailingFactoryStrategy failing;
  // A throwing factory is treated differently from a throwing extractor: its exception leaves
  // parse instead of being skipped.
  EXPECT_THROW(failing.parse(raised({.class_path = "sdk.Bad"}), "Inv"), morv_core::TypeError);
}

TEST(CommonExtractionStrategyTest, TransportFailuresAndCarriedStatuses) {
  CommonExtractionStrategy strategy;
  // An unlisted status such as 502 does not end the search: httpx.ConnectError still resolves by
  // its class, while httpx.HTTPStatusError has no class entry and stays unresolved. A listed 429
  // beats httpx.ReadTimeout. A null response gives no status even though the row also sets 500.
  expect_resolutions(
      strategy,
      {
          {"read timeout", {.class_path = "httpx.ReadTimeout"}, "APITimeoutError"},
          {"pool timeout", {.class_path = "httpx.PoolTimeout"}, "APITimeoutError"},
          {"proxy", {.class_path = "httpx.ProxyError"}, "APIConnectionError"},
          {"unlisted status, listed class",
           {.class_path = "httpx.ConnectError", .status_code = 502},
           "APIConnectionError"},
          {"listed status wins over the class",
           {.class_path = "httpx.ReadTimeout", .status_code = 429},
           "ProviderRateLimitError"},
          {"any class with a listed status",
           {.class_path = "whatever.Error", .attributes = {{"response", {{"status_code", 503}}}}},
           "ProviderOverloadedError"},
          {"response without a status",
           {.class_path = "httpx.WriteError", .attributes = {{"response", {{"url", "x"}}}}},
           "APIConnectionError"},
          {"response is None",
           {.class_path = "sdk.Error", .status_code = 500, .attributes = {{"response", nullptr}}},
           ""},
          {"status error outside the table",
           {.class_path = "httpx.HTTPStatusError", .status_code = 502},
           ""},
          {"subclass of a listed class", {.class_path = "httpx.MyReadTimeout"}, ""},
      });
  EXPECT_EQ(morv_test::decided_by(strategy, {.class_path = "httpx.ReadTimeout"}),
            Json({{"exception_name", "httpx.ReadTimeout"}}));
  EXPECT_EQ(morv_test::decided_by(strategy, {.class_path = "x.Y", .status_code = 401}),
            Json({{"status_code", 401}}));
  // Same keys in the same order, but held in a separate table object.
  EXPECT_NE(&strategy.exception_mapping(), &HTTP_ERROR_MAPPING.get());
  EXPECT_EQ(strategy.exception_mapping().keys(), HTTP_ERROR_MAPPING->keys());
}

}  // namespace
}  // namespace morv_inference::exceptions::extractor_strategy
