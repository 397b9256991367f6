#include "morv_inference/lm_invoker/operations/operation_guard.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "morv_core/errors.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_inference::exceptions::FileOperationError;
using morv_inference::exceptions::SkillOperationError;
using morv_inference::lm_invoker::operations::guard_operation;

boost::asio::awaitable<int> fails_with(std::exception_ptr failure) {
  std::rethrow_exception(failure);
  co_return 0;
}

boost::asio::awaitable<int> guarded_upload(std::exception_ptr failure) {
  return guard_operation<FileOperationError>("AnthropicFileOperations", "file.upload",
                                             fails_with(std::move(failure)));
}

TEST(OperationGuard, ReturnsTheResultUnchanged) {
  auto answer = []() -> boost::asio::awaitable<int> { co_return 42; };
  EXPECT_EQ(morv_test::run(guard_operation<FileOperationError>("C", "file.get", answer())), 42);
}

TEST(OperationGuard, WrapsAnOrdinaryFailureWithTheLabelAndKeepsItAsTheCause) {
  try {
    morv_test::run(
        guarded_upload(std::make_exception_ptr(morv_core::ValueError("file too large"))));
    FAIL() << "no error";
  } catch (const FileOperationError& error) {
    EXPECT_EQ(error.message(),
              "[AnthropicFileOperations] Failed to execute `file.upload()`: file too large");
    try {
      std::rethrow_if_nested(error);
      FAIL() << "no cause";
    } catch (const morv_core::ValueError& cause) {
      EXPECT_STREQ(cause.what(), "file too large");
    }
  }
}

TEST(OperationGuard, TheFamilysOwnErrorPassesUnchanged) {
  FileOperationError inner({.message = "Failed to execute `file.list()`: boom",
                            .class_name = "AnthropicFileOperations"});
  try {
    morv_test::run(guarded_upload(std::make_exception_ptr(inner)));
    FAIL() << "no error";
  } catch (const FileOperationError& error) {
    EXPECT_EQ(error.message(), inner.message());
  }
}

TEST(OperationGuard, AnotherFamilysErrorIsWrapped) {
  SkillOperationError other({.message = "skill failed", .class_name = "X"});
  EXPECT_THROW(morv_test::run(guarded_upload(std::make_exception_ptr(other))), FileOperationError);
}

TEST(OperationGuard, CancellationPassesUnchanged) {
  auto cancelled =
      std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted));
  EXPECT_THROW(morv_test::run(guarded_upload(cancelled)), boost::system::system_error);
}

}  // namespace
