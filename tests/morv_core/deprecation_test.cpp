/*
 * Covers the once-per-site warning, raised through a wrapped callable or by a direct call; both
 * consult the same record of sites.
 */
#include "morv_core/deprecation.hpp"

#include <gtest/gtest.h>

#include "morv_core/logger_manager.hpp"

namespace morv_core {
namespace {

TEST(Deprecation, WarnsOncePerSiteThenAgainAfterReset) {
  // The record outlives a test, so a leftover `list_skill` entry would suppress the warning
  // expected below.
  reset_deprecation_warnings();
  LogCapture capture;
  const Deprecation info{"0.6.0", "0.7.0", "Use `skill.list()` instead."};
  auto list_skill = deprecated("list_skill", info, [](int x) { return x * 2; });
  EXPECT_EQ(list_skill(2), 4);
  EXPECT_EQ(list_skill(3), 6);
  EXPECT_FALSE(warn_deprecated("list_skill", info));
  const std::string expected =
      "list_skill is deprecated since version 0.6.0 and will be removed in version 0.7.0. "
      "Use `skill.list()` instead.";
  EXPECT_EQ(capture.messages(LogLevel::kWarning), std::vector<std::string>{expected});
  EXPECT_TRUE(warn_deprecated("other_site", info));
  reset_deprecation_warnings();
  EXPECT_EQ(list_skill(1), 2);
  // The capture still holds the first warning, so 2 means one on each side of the reset.
  EXPECT_EQ(capture.count(LogLevel::kWarning, "list_skill is deprecated"), 2u);
}

}  // namespace
}  // namespace morv_core
