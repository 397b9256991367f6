/*
 * Checks which optional packages count as available and the errors raised for those that do not.
 * Availability starts from what the build includes; a hide object or a run-time probe can then
 * withdraw it, but a probe cannot add a package.
 */
#include "morv_core/optional_packages.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"

namespace morv_core {
namespace {

TEST(OptionalPackages, CompiledPackagesPassAndMissingOnesNameTheExtra) {
  EXPECT_NO_THROW(check_optional_packages("openai", {"openai"}));
  EXPECT_NO_THROW(check_optional_packages("google.genai.types", {"google"}));
  EXPECT_NO_THROW(check_optional_packages({"websockets", "soxr"}, {"realtime"}));
  try {
    check_optional_packages("not_a_package", {"extra"});
    FAIL();
  } catch (const ImportError& error) {
    // The option name is the package name in upper case after MORV_WITH_.
    EXPECT_STREQ(error.what(),
                 "The optional package 'not_a_package' is not available in this build. Install "
                 "the extra 'extra' (CMake option MORV_WITH_NOT_A_PACKAGE=ON).");
  }
  HideOptionalPackageForTesting hide("soxr");
  EXPECT_FALSE(is_optional_package_available("soxr"));
  try {
    // The third argument replaces the generated message.
    check_optional_packages({"websockets", "soxr"}, {"realtime"}, "soxr is required");
    FAIL();
  } catch (const ImportError& error) {
    EXPECT_STREQ(error.what(), "soxr is required");
  }
}

bool absent_at_run_time() {
  return false;
}
bool present_at_run_time() {
  return true;
}

TEST(OptionalPackages, APackageFoundAtRunTimeAsksItsProbe) {
  // Probes are registered through free functions and outlive this call, so the test has to remove
  // the ones it sets.
  set_optional_package_probe("gspread", &absent_at_run_time);
  EXPECT_FALSE(is_optional_package_available("gspread"));
  EXPECT_THROW(check_optional_packages("gspread", {"sheets"}), ImportError);
  set_optional_package_probe("gspread", &present_at_run_time);
  EXPECT_TRUE(is_optional_package_available("gspread"));
  // A probe never adds a package the build left out.
  set_optional_package_probe("not_a_package", &present_at_run_time);
  EXPECT_FALSE(is_optional_package_available("not_a_package"));
  // The probe stands for the package's modules too.
  set_optional_package_probe("gspread", &absent_at_run_time);
  EXPECT_FALSE(is_optional_package_available("gspread.worksheet"));
  // A null probe removes the registration, after which the build alone decides and "gspread" is
  // available again.
  set_optional_package_probe("gspread", nullptr);
  set_optional_package_probe("not_a_package", nullptr);
  EXPECT_TRUE(is_optional_package_available("gspread"));
}

}  // namespace
}  // namespace morv_core
