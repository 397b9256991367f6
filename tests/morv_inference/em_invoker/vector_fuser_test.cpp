/*
 * Checks how the sum and average vector fusers combine equally long vectors, and how
 * build_vector_fuser picks one of them by name or enum value. Good input goes through fuse and is
 * compared with results worked out by hand, while bad input goes through fuse_error, which turns
 * the expected exception into its message. Weights belong to the fuser and not to the call, so the
 * weight cases construct a fuser for each set.
 */
#include "morv_inference/em_invoker/vector_fuser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "morv_core/errors.hpp"
#include "morv_core/zero_division_error.hpp"
#include "tests/support/run.hpp"

namespace morv_inference::em_invoker::vector_fuser {
namespace {

using morv_core::Json;
using schema::Vector;

// Catches only the Error type the caller names, so any other exception escapes and fails the test.
// The marker string returned at the end means that fuse succeeded.
template <class Error>
std::string fuse_error(const BaseVectorFuser& fuser, std::vector<Vector> vectors) {
  try {
    morv_test::run(fuser.fuse(std::move(vectors)));
  } catch (const Error& error) {
    return error.what();
  }
  return "<no error>";
}

TEST(VectorFuserTest, InputChecksInTheirOrder) {
  SumVectorFuser sum;
  struct Case {
    std::vector<Vector> vectors;
    std::string message;
  };
  // Emptiness is reported only for no vectors or an empty first one; {1.0, 2.0} followed by {}
  // counts as a dimension mismatch.
  const std::vector<Case> cases = {
      {{}, "Vectors cannot be empty."},
      {{{}}, "Vectors cannot be empty."},
      {{{}, {1.0}}, "Vectors cannot be empty."},
      {{{1.0, 2.0}, {}}, "All vectors must have the same dimension."},
      {{{1.0, 2.0}, {1.0}}, "All vectors must have the same dimension."},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(fuse_error<morv_core::ValueError>(sum, each.vectors), each.message);
  }
}

TEST(VectorFuserTest, SumAndPlainMean) {
  SumVectorFuser sum;
  AverageVectorFuser mean;
  EXPECT_EQ(morv_test::run(sum.fuse({{1, 2}, {3, 4}})), (Vector{4, 6}));
  EXPECT_EQ(morv_test::run(mean.fuse({{1, 2}, {3, 4}})), (Vector{2.0, 3.0}));
  EXPECT_EQ(morv_test::run(sum.fuse({{1.5, -2}})), (Vector{1.5, -2}));
  EXPECT_EQ(morv_test::run(mean.fuse({{1.5, -2}})), (Vector{1.5, -2}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(morv_test::run(sum.fuse({{nan, 1}, {1, 1}}))[0]));
}

TEST(VectorFuserTest, WeightedMeanIsNormalisedByTheWeightSum) {
  AverageVectorFuser seventy_thirty(std::vector<double>{0.7, 0.3});
  const Vector fused = morv_test::run(seventy_thirty.fuse({{1, 0}, {0, 1}}));
  EXPECT_DOUBLE_EQ(fused[0], 0.7);
  EXPECT_DOUBLE_EQ(fused[1], 0.3);
  AverageVectorFuser even(std::vector<double>{2, 2});
  EXPECT_EQ(morv_test::run(even.fuse({{1, 2}, {3, 4}})), (Vector{2.0, 3.0}));
  // Negative weights are accepted while the sum is not zero: 3 and -1 sum to 2, giving (3*1 -
  // 1*1)/2 = 1 and (3*1 - 1*3)/2 = 0.
  AverageVectorFuser negative(std::vector<double>{3, -1});
  EXPECT_EQ(morv_test::run(negative.fuse({{1, 1}, {1, 3}})), (Vector{1.0, 0.0}));
}

TEST(VectorFuserTest, BadWeightsFailWithoutInfinities) {
  EXPECT_EQ(
      fuse_error<morv_core::ValueError>(AverageVectorFuser(std::vector<double>{1}), {{1}, {2}}),
      "Number of weights (1) must match number of vectors (2).");
  // The weight count matches here, but 1 and -1 sum to zero, so the division must raise instead of
  // yielding infinities.
  EXPECT_EQ(fuse_error<morv_core::ZeroDivisionError>(AverageVectorFuser(std::vector<double>{1, -1}),
                                                     {{1}, {2}}),
            "float division by zero");
  // An empty weight list is an error, unlike absent weights, which give the plain mean.
  EXPECT_NE(fuse_error<morv_core::ValueError>(AverageVectorFuser(std::vector<double>{}), {{1}}),
            "<no error>");
}

TEST(VectorFuserTest, FactoryTakesMembersValuesAndOptions) {
  auto mean = build_vector_fuser("average");
  ASSERT_NE(std::dynamic_pointer_cast<AverageVectorFuser>(mean), nullptr);
  EXPECT_FALSE(std::dynamic_pointer_cast<AverageVectorFuser>(mean)->weights);
  auto weighted = std::dynamic_pointer_cast<AverageVectorFuser>(build_vector_fuser(
      schema::VectorFuserType::kAverage, morv_core::Kwargs{{"weights", Json::array({1, 3})}}));
  ASSERT_NE(weighted, nullptr);
  EXPECT_EQ(*weighted->weights, (std::vector<double>{1, 3}));
  EXPECT_NE(
      std::dynamic_pointer_cast<SumVectorFuser>(build_vector_fuser(schema::VectorFuserType::kSum)),
      nullptr);
  // The sum fuser takes no options, so a stray weights entry is refused rather than ignored.
  EXPECT_THROW(build_vector_fuser("sum", morv_core::Kwargs{{"weights", Json::array({1})}}),
               morv_core::TypeError);
  try {
    build_vector_fuser("mean");
    FAIL();
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(),
                 "Invalid vector fuser type: 'mean'. Valid options: {<VectorFuserType.AVERAGE: "
                 "'average'>, <VectorFuserType.SUM: 'sum'>}");
  }
}

}  // namespace
}  // namespace morv_inference::em_invoker::vector_fuser
