// Whether this run must have every piece its tests use (LiveKit's client core,
// the test peers): CI and the sanitizer steps set CI=true, and a test that
// would skip for want of a piece fails there instead.
//
//   if (!loads()) {
//     if (morv_test::pieces_required()) ADD_FAILURE() << "CI=true needs ...";
//     GTEST_SKIP() << "...";
//   }
#pragma once

#include <cstdlib>
#include <string_view>

namespace morv_test {

inline bool pieces_required() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace morv_test
