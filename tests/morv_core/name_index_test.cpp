/*
 * Checks the string hash and the index that maps names to their places in a list kept by the
 * caller. The index reads names back through a callback, so the caller reports each append with
 * `added` and calls `rebuild` once places have shifted.
 */
#include "morv_core/name_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Python's string hash is SipHash-1-3, keyed with zeros when PYTHONHASHSEED=0.
TEST(NameIndex, HashesWithSipHash13) {
  // Lengths 1, 8 and 17 cover input with no full eight-byte word, exactly one, and two with a byte
  // left over.
  EXPECT_EQ(morv_core::siphash13(0, 0, "a"), 4644417185603328019ULL);
  EXPECT_EQ(morv_core::siphash13(0, 0, "abcdefgh"), 4574395652268504554ULL);
  EXPECT_EQ(morv_core::siphash13(0, 0, "abcdefghijklmnopq"), 7044894726457044172ULL);
  EXPECT_NE(morv_core::siphash13(1, 0, "a"), morv_core::siphash13(0, 0, "a"));
  EXPECT_EQ(morv_core::keyed_name_hash("a"), morv_core::keyed_name_hash("a"));
}

TEST(NameIndex, FindsEveryNameAcrossGrowthAndRemoval) {
  std::vector<std::string> names;
  morv_core::NameIndex index;
  auto name_at = [&](std::size_t place) -> std::string_view { return names[place]; };
  for (int i = 0; i < 300; ++i) {
    const std::string name = "n" + std::to_string(i);
    // A name that is absent is reported as the current count, one past the last place.
    ASSERT_EQ(index.find(name, names.size(), name_at), names.size());
    names.push_back(name);
    index.added(names.size(), name_at);
    for (const int probe : {0, i / 2, i}) {
      ASSERT_EQ(index.find("n" + std::to_string(probe), names.size(), name_at),
                static_cast<std::size_t>(probe));
    }
  }
  names.erase(names.begin(), names.begin() + 290);
  index.rebuild(names.size(), name_at);
  // Dropping the first 290 names moves "n295" to place 5.
  EXPECT_EQ(index.find("n295", names.size(), name_at), 5u);
  EXPECT_EQ(index.find("n0", names.size(), name_at), names.size());
}

}  // namespace
