// In an executable of their own: these tests must see the process's first
// declaration of the catalogue classes and its first verbose rendering.
#include <gtest/gtest.h>

#include "morv_core/logger_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"

namespace morv_inference::exceptions {
namespace {

using morv_core::LogCapture;
using morv_core::LogLevel;

// Has to match the logged text exactly, including the space that joins the two literals. If the
// wording drifted, the check for zero occurrences would still pass; the checks for one would fail.
constexpr std::string_view kWarning =
    "`str()` and `repr()` of invoker errors currently return the verbose debug dump and will "
    "return only the clean message in v0.7. Use `.verbose()` to get the debug dump explicitly.";

TEST(FirstUseTest, DeclaringTheCatalogueLogsNothing) {
  // The capture has to exist before the klass() calls below, or a warning logged by a class's
  // first declaration would be missed.
  LogCapture capture;
  for (const ErrorClass* cls :
       {&ProviderInvalidArgsError::klass(), &ContextOverflowError::klass(),
        &ProviderAuthError::klass(), &ProviderRateLimitError::klass(),
        &ProviderBillingError::klass(), &ProviderInternalError::klass(),
        &ProviderOverloadedError::klass(), &ModelNotFoundError::klass(),
        &APIConnectionError::klass(), &APITimeoutError::klass(), &ProviderConflictError::klass(),
        &InvokerRuntimeError::klass(), &MissingOutputItemError::klass(),
        &FileOperationError::klass(), &SkillOperationError::klass(),
        &OperationUnsupportedError::klass()}) {
    EXPECT_NE(cls->code(), UNKNOWN_ERROR_CODE);
  }
  EXPECT_FALSE(capture.contains(LogLevel::kWarning, "does not define a `code`"));
}

TEST(FirstUseTest, LoggedOnceByTheFirstVerboseRenderingOfAnyClass) {
  LogCapture capture;
  ProviderAuthError auth;
  // The mode is set on the base class but governs the ProviderAuthError instance too. In message
  // mode str and repr log nothing, and neither does an explicit verbose() call.
  BaseInvokerError::klass().set_str_mode(ErrorStrMode::kMessage);
  (void)auth.str();
  (void)auth.repr();
  (void)auth.verbose();
  EXPECT_EQ(capture.count(LogLevel::kWarning, kWarning), 0u);

  BaseInvokerError::klass().set_str_mode(ErrorStrMode::kVerbose);
  (void)auth.repr();
  EXPECT_EQ(capture.count(LogLevel::kWarning, kWarning), 1u);
  (void)ModelNotFoundError().str();
  (void)auth.str();
  // The count stays at one after another class and another rendering method are used, so the
  // once-only state is shared by the whole hierarchy and not kept per class or per method.
  EXPECT_EQ(capture.count(LogLevel::kWarning, kWarning), 1u);
}

}  // namespace
}  // namespace morv_inference::exceptions
