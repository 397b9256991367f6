#include "morv_core/optional_packages.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"

namespace morv_core {
namespace {

TEST(OptionalPackages, CompiledPackagesPassAndMissingOnesNameTheExtra) {
  EXPECT_NO_THROW(check_optional_packages("openai", {"openai"}));
  EXPECT_NO_THROW(check_optional_packages("google.genai.types", {"google"}));
  EXPECT_NO_THROW(check_optional_packages({"livekit", "soxr"}, {"livekit"}));
  try {
    check_optional_packages("not_a_package", {"extra"});
    FAIL();
  } catch (const ImportError& error) {
    EXPECT_STREQ(error.what(),
                 "The optional package 'not_a_package' is not available in this build. Install "
                 "the extra 'extra' (CMake option MORV_WITH_NOT_A_PACKAGE=ON).");
  }
  HideOptionalPackageForTesting hide("soxr");
  EXPECT_FALSE(is_optional_package_available("soxr"));
  try {
    check_optional_packages({"livekit", "soxr"}, {"livekit"}, "soxr is required");
    FAIL();
  } catch (const ImportError& error) {
    EXPECT_STREQ(error.what(), "soxr is required");
  }
}

}  // namespace
}  // namespace morv_core
