/*
 * Checks loggers obtained by name and the Python-style formatting of their messages. A LogCapture
 * collects the records logged while it exists, and the tests read them back by level or as whole
 * records. Formatting through a logger falls back to the bare format text when it fails, whereas
 * `percent_format` called directly throws, and both sides are tested here.
 */
#include "morv_core/logger_manager.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_core/event.hpp"
#include "tests/support/python_format_cases.hpp"

namespace morv_core {
namespace {

TEST(LoggerManager, SameNameSameLoggerAndCaptureSeesAllLevels) {
  // The capture has to exist before the first message, and it takes debug records too.
  LogCapture capture;
  const Logger logger = LoggerManager().get_logger("morv_core.tests.logger");
  EXPECT_EQ(logger.name(), "morv_core.tests.logger");
  logger.debug("quiet detail");
  LoggerManager().get_logger("morv_core.tests.logger").warning("loud");
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, LogLevel::kDebug);
  EXPECT_EQ(records[0].message, "quiet detail");
  EXPECT_EQ(records[1].logger, "morv_core.tests.logger");
  EXPECT_EQ(capture.messages(LogLevel::kWarning), std::vector<std::string>{"loud"});
  EXPECT_TRUE(capture.contains(LogLevel::kWarning, "ou"));
  capture.clear();
  EXPECT_TRUE(capture.records().empty());
}

TEST(LoggerManager, PercentFormattingAsPython) {
  LogCapture capture;
  const Logger logger = LoggerManager().get_logger("morv_core.tests.format");
  // `%r` switches to double quotes because the text holds a single quote, and `%%` gives one
  // percent sign.
  logger.warning("value %r of %s is %d%%", "it's", Json{{"k", 1}}, 42);
  // Without arguments the text is not formatted at all, so its `%s` stays.
  logger.info("literal %s without args");
  // Two conversions with one argument cannot be formatted; the record keeps the format text and
  // the argument is dropped.
  logger.warning("too few %s %s", "x");
  EXPECT_EQ(capture.messages(LogLevel::kWarning),
            (std::vector<std::string>{"value \"it's\" of {'k': 1} is 42%", "too few %s %s"}));
  EXPECT_EQ(capture.messages(LogLevel::kInfo), std::vector<std::string>{"literal %s without args"});
}

// Logging a hostile provider body must neither crash nor fail the call that
// produced it: the record keeps the format text instead.
TEST(LoggerManager, PercentFormatsEveryCaseOfTheSharedTable) {
  for (const morv_test::PythonFormatCase& c : morv_test::python_format_cases()) {
    if (c.form != morv_test::PythonFormatCase::Form::kPercent) {
      continue;
    }
    // As Python's logging: a lone mapping argument is the `%` operand.
    std::vector<LogArg> args;
    if (c.mapping) {
      args.emplace_back(c.named);
    }
    for (const Json& item : c.positional) {
      args.emplace_back(item);
    }
    // An empty error kind marks a case that must format; the others must throw that kind with the
    // exact message.
    if (c.error_kind.empty()) {
      EXPECT_EQ(percent_format(c.format, args), c.expected) << c.format;
      continue;
    }
    try {
      percent_format(c.format, args);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << c.format;
    } catch (const PyException& error) {
      EXPECT_EQ(error.type_name(), c.error_kind) << c.format;
      // The message is read through std::exception, reached by a cast across from PyException; it
      // throws std::bad_cast if the error does not derive from both.
      EXPECT_EQ(dynamic_cast<const std::exception&>(error).what(), c.error) << c.format;
    }
  }
}

TEST(LoggerManager, TooDeepValueLogsTheFormatInsteadOfFailing) {
  // 30000 levels are more than the printing functions accept, so both `%r` and `%s` fail inside
  // the logger and leave their format text behind.
  std::string text(30000, '[');
  text.append(30000, ']');
  const Json deep = Json::parse(text);
  LogCapture capture;
  const Logger logger = LoggerManager().get_logger("morv_core.tests.deep");
  logger.info("output: %r", deep);
  logger.info("output: %s", deep);
  EXPECT_EQ(capture.messages(LogLevel::kInfo),
            (std::vector<std::string>{"output: %r", "output: %s"}));
}

TEST(LoggerManager, EnumMembersLogTheirValue) {
  LogCapture capture;
  // `%s` writes the member's value bare, and `%r` writes the same value quoted like a string.
  LoggerManager()
      .get_logger("morv_core.tests.enum")
      .info("level %s / %r", EventLevel::kWarning, EventLevel::kInfo);
  EXPECT_EQ(capture.messages(LogLevel::kInfo), std::vector<std::string>{"level warning / 'info'"});
}

TEST(LoggerManager, ExceptionAppendsTheHandledError) {
  LogCapture capture;
  const Logger logger = LoggerManager().get_logger("morv_core.tests.exception");
  try {
    throw ValueError("boom");
  } catch (...) {
    // Must be called inside a handler, because it takes the error from the exception being
    // handled. The type name and message follow on a new line.
    logger.exception("failed");
  }
  EXPECT_EQ(capture.messages(LogLevel::kError),
            std::vector<std::string>{"failed\nValueError: boom"});
}

TEST(LoggerManager, RecordsBeforeCaptureAreNotSeen) {
  const Logger logger = LoggerManager().get_logger("morv_core.tests.scope");
  logger.warning("before");
  LogCapture capture;
  logger.warning("after");
  EXPECT_EQ(capture.messages(LogLevel::kWarning), std::vector<std::string>{"after"});
}

}  // namespace
}  // namespace morv_core
