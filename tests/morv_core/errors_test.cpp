/*
 * Checks that errors can be caught through their base classes without losing their reported names,
 * and that cancellation is told apart from other failures.
 */
#include "morv_core/errors.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace morv_core {
namespace {

TEST(ErrorKinds, KeepPythonHierarchyAndStandardBases) {
  EXPECT_EQ(exception_type_name(TimeoutError("late")), "TimeoutError");
  // A standard exception outside the project's own kinds is reported under the general name.
  EXPECT_EQ(exception_type_name(std::runtime_error("x")), "Exception");
  try {
    throw TimeoutError("late");
  } catch (const OSError& error) {
    EXPECT_STREQ(error.what(), "late");
  }
  try {
    throw JSONDecodeError("bad");
  } catch (const std::invalid_argument& error) {
    // The name follows the thrown object, not the type of the reference that caught it.
    EXPECT_EQ(exception_type_name(error), "JSONDecodeError");
  }
}

TEST(IsCancellation, TellsOperationAbortedApart) {
  auto aborted =
      std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted));
  auto refused =
      std::make_exception_ptr(boost::system::system_error(boost::asio::error::connection_refused));
  EXPECT_TRUE(is_cancellation(aborted));
  EXPECT_FALSE(is_cancellation(refused));
  EXPECT_FALSE(is_cancellation(std::make_exception_ptr(ValueError("v"))));
  // A null pointer, meaning no exception, is accepted and is not a cancellation.
  EXPECT_FALSE(is_cancellation(nullptr));
}

}  // namespace
}  // namespace morv_core
