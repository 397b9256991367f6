/*
 * Checks that case folding and case-insensitive comparison change only the letters A to Z and a to
 * z, leaving digits, punctuation and UTF-8 bytes alone.
 */
#include "morv_core/ascii.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Ascii, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(morv_core::ascii_lower("Content-TYPE: Ä1"), "content-type: Ä1");
  EXPECT_EQ(morv_core::ascii_upper("gzip, Ä"), "GZIP, Ä");
  EXPECT_TRUE(morv_core::iequals("X-Api-Key", "x-API-key"));
  EXPECT_FALSE(morv_core::iequals("key", "keys"));
  EXPECT_FALSE(morv_core::iequals("Ä", "ä"));  // UTF-8 bytes are not folded
}

}  // namespace
