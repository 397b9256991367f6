/*
 * Exercises token accounting: a record of input and output counts, each with an optional breakdown
 * into parts. Two builders are covered: create takes finished breakdowns and checks that they add
 * up, while from_token_details takes optional raw counts and derives the remaining parts by
 * subtraction. Later tests pass the results through addition, total and the JSON conversions. A
 * broken rule between counts is reported with a fixed message, while a negative part or a sum
 * outside the 64-bit range raises ValidationError.
 */
#include "morv_inference/schema/token_usage.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include "morv_core/errors.hpp"
#include "morv_inference/schema/context_window.hpp"
#include "morv_inference/schema/record.hpp"
#include "tests/support/error_message.hpp"

namespace morv_inference::schema {
namespace {

using morv_core::Json;
using std::nullopt;

using morv_test::value_error_of;

TEST(TokenUsage, DefaultPrintsWithoutBreakdowns) {
  TokenUsage usage = TokenUsage::create();
  EXPECT_EQ(usage.repr(),
            "TokenUsage(input_tokens=0, output_tokens=0, input_token_details=None, "
            "output_token_details=None)");
  std::ostringstream out;
  out << usage;
  EXPECT_EQ(out.str(), usage.str());
}

// The parts are compared with the declared total: 0 + 3 + 6 is 9, one short of 10.
TEST(TokenUsage, SumRulesCheckInputFirst) {
  EXPECT_EQ(value_error_of([] {
              TokenUsage::create(10, 0, InputTokenDetails{0, 3, 6});
            }),
            "Input token details must sum to input tokens.");
  // The input parts add up to 10 here, so checking moves on to the output side, where 1 + 1 is not
  // 5.
  EXPECT_EQ(value_error_of([] {
              TokenUsage::create(10, 5, InputTokenDetails{1, 3, 6}, OutputTokenDetails{1, 1});
            }),
            "Output token details must sum to output tokens.");
  // Both breakdowns are wrong, 0 against 10 and 2 against 5, so the message shows which check runs
  // first.
  EXPECT_EQ(value_error_of([] {
              TokenUsage::create(10, 5, InputTokenDetails{0, 0, 0}, OutputTokenDetails{1, 1});
            }),
            "Input token details must sum to input tokens.");
  // Without breakdowns there is no sum to compare, so the two counts stand on their own.
  EXPECT_NO_THROW(TokenUsage::create(7, 9));
}

TEST(TokenUsage, NegativeCountsFailOnTheirField) {
  try {
    TokenUsage::create(-1, 0);
    // Reached only when create returns; without it a missing exception would let the test pass.
    FAIL() << "expected a validation error";
  } catch (const ValidationError& error) {
    EXPECT_EQ(error.record(), "TokenUsage");
    EXPECT_EQ(error.field(), "input_tokens");
  }
  // The parts -1 + 2 + 2 add up to the declared 3, so the sum rule holds and the negative part
  // alone causes the error.
  EXPECT_THROW(TokenUsage::create(3, 0, InputTokenDetails{-1, 2, 2}), ValidationError);
  EXPECT_THROW(TokenUsage::from_json(Json{{"output_tokens", -2}}), ValidationError);
  EXPECT_THROW(TokenUsage::from_json(Json{{"output_tokens", "many"}}), ValidationError);
}

// One row of the table below: the five counts in the argument order of from_token_details, where
// nullopt means the count was not given. The string holds either the printed record or the error
// message.
struct DetailsCase {
  std::optional<std::int64_t> input, output, cached, cache_write, thinking;
  std::string expected_repr_or_error;
};

class FromTokenDetails : public ::testing::TestWithParam<DetailsCase> {};

// Success and failure both end up in the same string, so one comparison covers either outcome, and
// a row that takes the wrong path prints what it got instead.
TEST_P(FromTokenDetails, BuildsOrRejects) {
  const DetailsCase& c = GetParam();
  std::string got;
  try {
    got = TokenUsage::from_token_details(c.input, c.output, c.cached, c.cache_write, c.thinking)
              .repr();
  } catch (const morv_core::ValueError& error) {
    got = error.what();
  }
  EXPECT_EQ(got, c.expected_repr_or_error);
}

// The parts nobody passes in are derived: 100 - 30 - 10 leaves 60 uncached tokens and 50 - 20
// leaves 30 response tokens. The limit is inclusive, so 15 + 5 out of 20 passes with nothing
// uncached, while 70 + 40 out of 100 is refused. A negative total trips the same comparison,
// because 0 + 0 is already greater than -3.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, FromTokenDetails,
    ::testing::Values(
        DetailsCase{
            nullopt, nullopt, nullopt, nullopt, nullopt,
            "TokenUsage(input_tokens=0, output_tokens=0, "
            "input_token_details=InputTokenDetails(cache_write_tokens=0, cached_tokens=0, "
            "uncached_tokens=0), output_token_details=OutputTokenDetails(thinking_tokens=0, "
            "response_tokens=0))"},
        DetailsCase{
            100, 50, 30, 10, 20,
            "TokenUsage(input_tokens=100, output_tokens=50, "
            "input_token_details=InputTokenDetails(cache_write_tokens=10, cached_tokens=30, "
            "uncached_tokens=60), output_token_details=OutputTokenDetails(thinking_tokens=20, "
            "response_tokens=30))"},
        DetailsCase{
            100, nullopt, 100, nullopt, nullopt,
            "TokenUsage(input_tokens=100, output_tokens=0, "
            "input_token_details=InputTokenDetails(cache_write_tokens=0, cached_tokens=100, "
            "uncached_tokens=0), output_token_details=OutputTokenDetails(thinking_tokens=0, "
            "response_tokens=0))"},
        DetailsCase{100, nullopt, 70, 40, nullopt,
                    "Cached tokens (70) plus cache write tokens (40) cannot be greater than input "
                    "tokens (100)."},
        DetailsCase{nullopt, 10, nullopt, nullopt, 12,
                    "Thinking tokens (12) cannot be greater than output tokens (10)."},
        DetailsCase{nullopt, nullopt, 5, nullopt, nullopt,
                    "Cached tokens (5) plus cache write tokens (0) cannot be greater than input "
                    "tokens (0)."},
        DetailsCase{-3, nullopt, nullopt, nullopt, nullopt,
                    "Cached tokens (0) plus cache write tokens (0) cannot be greater than input "
                    "tokens (-3)."},
        DetailsCase{nullopt, -4, nullopt, nullopt, nullopt,
                    "Thinking tokens (0) cannot be greater than output tokens (-4)."},
        DetailsCase{
            20, 8, 15, 5, 8,
            "TokenUsage(input_tokens=20, output_tokens=8, "
            "input_token_details=InputTokenDetails(cache_write_tokens=5, cached_tokens=15, "
            "uncached_tokens=0), output_token_details=OutputTokenDetails(thinking_tokens=8, "
            "response_tokens=0))"}));

// A cached count of -5 is not greater than 10, so the comparison of totals lets it through. The
// error names InputTokenDetails, which shows that the breakdown refuses it.
TEST(TokenUsage, NegativeCachedCountFailsWhenBreakdownIsBuilt) {
  try {
    TokenUsage::from_token_details(10, nullopt, -5);
    FAIL() << "expected a validation error";
  } catch (const ValidationError& error) {
    EXPECT_EQ(error.record(), "InputTokenDetails");
    EXPECT_EQ(error.field(), "cached_tokens");
  }
}

TEST(TokenUsage, AdditionKeepsBreakdownOnlyWhenBothHaveOne) {
  TokenUsage a =
      TokenUsage::create(100, 50, InputTokenDetails{10, 30, 60}, OutputTokenDetails{20, 30});
  // This operand has no output breakdown, so the sum has none either: the parts of the other
  // operand cover only 50 of the 60 output tokens.
  TokenUsage b = TokenUsage::create(40, 10, InputTokenDetails{0, 5, 35});
  TokenUsage sum = a + b;
  EXPECT_EQ(sum.input_tokens, 140);
  EXPECT_EQ(sum.output_tokens, 60);
  ASSERT_TRUE(sum.input_token_details.has_value());
  EXPECT_EQ(*sum.input_token_details, (InputTokenDetails{10, 35, 95}));
  EXPECT_FALSE(sum.output_token_details.has_value());

  // Operands are left as they were.
  EXPECT_EQ(a.input_tokens, 100);
  EXPECT_EQ(b.input_token_details, (InputTokenDetails{0, 5, 35}));

  TokenUsage plain = TokenUsage::create(1, 2);
  TokenUsage mixed = a + plain;
  EXPECT_EQ(mixed.input_tokens, 101);
  EXPECT_FALSE(mixed.input_token_details.has_value());
  EXPECT_FALSE(mixed.output_token_details.has_value());

  // The accumulator starts as a copy, so adding b doubles each count, 40 to 80 and {0, 5, 35} to
  // {0, 10, 70}, while b itself must still equal the snapshot.
  TokenUsage before = b;
  TokenUsage accumulated = b;
  accumulated += b;
  EXPECT_EQ(accumulated.input_tokens, 80);
  EXPECT_EQ(*accumulated.input_token_details, (InputTokenDetails{0, 10, 70}));
  EXPECT_EQ(b, before);
}

// Provider bodies can carry any 64-bit count; a sum past the range is refused
// rather than wrapped into a plausible number.
TEST(TokenUsage, CountsNearTheLimitNeverWrap) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // A wrapped sum of kMax + kMax would be -2, which is not greater than 10, and the check would
  // wrongly pass.
  EXPECT_EQ(value_error_of([&] { TokenUsage::from_token_details(10, nullopt, kMax, kMax); }),
            "Cached tokens (" + std::to_string(kMax) + ") plus cache write tokens (" +
                std::to_string(kMax) + ") cannot be greater than input tokens (10).");

  // Exactly at the limit, kMax - 1 plus 1 still fits and leaves nothing uncached.
  TokenUsage big = TokenUsage::from_token_details(kMax, kMax, kMax - 1, 1, kMax);
  EXPECT_EQ(big.input_token_details->uncached_tokens, 0);
  EXPECT_THROW(big + big, ValidationError);
  // One token too many is refused, and the next line checks that the failed addition left the
  // input count of the left operand alone.
  EXPECT_THROW(big += TokenUsage::create(1, 0), ValidationError);
  EXPECT_EQ(big.input_tokens, kMax);

  // These parts would wrap around to exactly 1, the declared input count, so only an overflow
  // check can catch them.
  EXPECT_THROW(TokenUsage::create(1, 0, InputTokenDetails{kMax, kMax, 3}), ValidationError);
  // The extra parentheses keep the preprocessor from splitting the macro argument at the commas
  // inside the braces.
  EXPECT_THROW((InputTokenDetails{kMax, 1, 0}.total()), ValidationError);
  EXPECT_THROW((OutputTokenDetails{kMax, 1}.total()), ValidationError);
  EXPECT_THROW((InputTokenDetails{kMax, 0, 0} + InputTokenDetails{1, 0, 0}), ValidationError);
}

TEST(TokenUsage, JsonRoundTripKeepsFieldOrder) {
  TokenUsage usage = TokenUsage::from_token_details(100, 50, 30, 10, 20);
  Json dumped = usage.to_json();
  // Comparing the dumped text rather than the parsed objects also pins the order of the keys.
  EXPECT_EQ(
      dumped.dump(),
      R"({"input_tokens":100,"output_tokens":50,"input_token_details":{"cache_write_tokens":10,)"
      R"("cached_tokens":30,"uncached_tokens":60},"output_token_details":{"thinking_tokens":20,)"
      R"("response_tokens":30}})");
  EXPECT_EQ(TokenUsage::from_json(dumped), usage);
  // An absent breakdown is written as null, not left out, so both forms carry the same top-level
  // keys.
  EXPECT_EQ(TokenUsage::create(12, 3).to_json().dump(),
            R"({"input_tokens":12,"output_tokens":3,"input_token_details":null,)"
            R"("output_token_details":null})");
  // Parts left out of the JSON count as zero: 4 alone does not reach 5, and the error is about the
  // sum rather than a missing key.
  EXPECT_EQ(value_error_of([] {
              TokenUsage::from_json(
                  Json{{"input_tokens", 5}, {"input_token_details", {{"cached_tokens", 4}}}});
            }),
            "Input token details must sum to input tokens.");
}

}  // namespace
}  // namespace morv_inference::schema
