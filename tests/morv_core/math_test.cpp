/*
 * Checks that `cosine` returns one similarity per candidate, in order, and throws ValueError for
 * an empty candidate list or unequal lengths.
 */
#include "morv_core/math.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "morv_core/errors.hpp"

namespace morv_core {
namespace {

TEST(Cosine, SimilarityPerCandidateInOrder) {
  const auto similarities = cosine({1, 0}, {{1, 0}, {0, 1}, {-2, 0}, {1, 1}, {0, 0}});
  ASSERT_EQ(similarities.size(), 5u);
  EXPECT_DOUBLE_EQ(similarities[0], 1.0);
  EXPECT_DOUBLE_EQ(similarities[1], 0.0);
  EXPECT_DOUBLE_EQ(similarities[2], -1.0);
  // The dot product 1 over the norms 1 and sqrt(2) gives sqrt(0.5).
  EXPECT_NEAR(similarities[3], std::sqrt(0.5), 1e-12);
  // A zero vector has no direction; it scores 0 instead of dividing by its zero norm.
  EXPECT_DOUBLE_EQ(similarities[4], 0.0);
  EXPECT_THROW(cosine({1, 0}, {}), ValueError);
  EXPECT_THROW(cosine({1, 0}, {{1, 0, 0}}), ValueError);
}

}  // namespace
}  // namespace morv_core
