/*
 * Checks that a chunk built from JSON drops unknown keys such as `extra`, prints a missing score
 * as None or null, refuses a bare number, and gets a fresh 36-character id when none is supplied.
 */
#include "morv_core/chunk.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"

namespace morv_core {
namespace {

TEST(Chunk, BuildsFromMappingAndPrints) {
  const Chunk chunk = Chunk::from_json(
      Json{{"content", "passage"}, {"metadata", {{"url", "u"}}}, {"id", "c1"}, {"extra", 1}});
  EXPECT_EQ(chunk.repr(), "Chunk(id='c1', content='passage', metadata={'url': 'u'}, score=None)");
  EXPECT_EQ(chunk.to_json().dump(),
            R"({"id":"c1","content":"passage","metadata":{"url":"u"},"score":null})");
  EXPECT_THROW(Chunk(Json(5)), ValueError);
  EXPECT_NE(Chunk(Json("a")).id(), Chunk(Json("a")).id());
  EXPECT_EQ(Chunk(Json("a")).id().size(), 36u);
}

}  // namespace
}  // namespace morv_core
