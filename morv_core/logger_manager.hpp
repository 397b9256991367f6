// Named loggers over spdlog, and a capture that tests read.
//
//   static const morv_core::Logger logger =
//       morv_core::LoggerManager().get_logger("morv_inference.schema.message");
//   logger.warning("Invalid value %r for %s", value, "field");
//
// `get_logger` returns the same underlying logger for the same name. Every
// call takes one finished message, or a format for Python's `%` operator
// when arguments follow (python_format.hpp: `%s` str(), `%r` repr(), `%5.2f`,
// `%-8s`, `%x`, `%%` ...; one mapping argument serves `%(name)s`). Logging
// never throws to the caller: a format that does not fit its arguments is
// logged as written.
//
// Console output goes to stderr at warning level and above by default
// (`LoggerManager::set_console_level`). `LogCapture` records every record of
// every logger, debug included, while it lives:
//
//   morv_core::LogCapture capture;
//   // ... code under test ...
//   EXPECT_TRUE(capture.contains(morv_core::LogLevel::kWarning, "deprecated"));
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/string_enum.hpp"

namespace spdlog {
class logger;
}

namespace morv_core {

enum class LogLevel { kDebug, kInfo, kWarning, kError, kCritical };

// The Python level name: "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL".
std::string_view log_level_name(LogLevel level);

// One argument of a formatted log call: any JSON value (texts, numbers,
// mappings ...), rendered with `py_str` for %s and `py_repr` for %r. A string
// enumeration member stands for its text value. Secrets do not convert.
class LogArg {
 public:
  template <typename T>
  LogArg(const T& value)
      : value_(std::in_place_index<0>, to_json(value)) {}  // NOLINT: implicit by design
  // A JSON value is borrowed, not copied: the arguments live only for the
  // call, and copying a deeply nested provider body would recurse.
  LogArg(const Json& value)
      : value_(std::in_place_index<1>, &value) {}  // NOLINT: implicit by design
  LogArg(std::string_view text) : value_(std::in_place_index<0>, std::string(text)) {}
  LogArg(const char* text) : value_(std::in_place_index<0>, std::string(text)) {}
  const Json& value() const noexcept {
    if (const Json* const* borrowed = std::get_if<const Json*>(&value_))
      return **borrowed;
    return std::get<Json>(value_);
  }

 private:
  template <typename T>
  static Json to_json(const T& value) {
    if constexpr (StringEnum<T>) {
      return std::string(to_string(value));
    } else {
      return Json(value);
    }
  }

  std::variant<Json, const Json*> value_;
};

// Applies Python's `%` operator: `format % tuple(args)`. A format without
// arguments is returned as it is (as Python's logging does).
std::string percent_format(std::string_view format, const std::vector<LogArg>& args);

class Logger {
 public:
  explicit Logger(std::shared_ptr<spdlog::logger> logger);

  const std::string& name() const;
  bool enabled_for(LogLevel level) const;

  void log(LogLevel level, std::string_view message) const noexcept;
  void debug(std::string_view message) const noexcept { log(LogLevel::kDebug, message); }
  void info(std::string_view message) const noexcept { log(LogLevel::kInfo, message); }
  void warning(std::string_view message) const noexcept { log(LogLevel::kWarning, message); }
  void error(std::string_view message) const noexcept { log(LogLevel::kError, message); }
  void critical(std::string_view message) const noexcept { log(LogLevel::kCritical, message); }
  // Error level, followed by the kind and text of the exception being handled
  // (when called inside a catch block).
  void exception(std::string_view message) const noexcept;

  template <typename... Args>
  requires(sizeof...(Args) > 0) void log(LogLevel level, std::string_view format,
                                         const Args&... args) const noexcept {
    if (enabled_for(level)) {
      log_formatted(level, format, {LogArg(args)...});
    }
  }
  template <typename... Args>
  requires(sizeof...(Args) > 0) void debug(std::string_view format,
                                           const Args&... args) const noexcept {
    log(LogLevel::kDebug, format, args...);
  }
  template <typename... Args>
  requires(sizeof...(Args) > 0) void info(std::string_view format,
                                          const Args&... args) const noexcept {
    log(LogLevel::kInfo, format, args...);
  }
  template <typename... Args>
  requires(sizeof...(Args) > 0) void warning(std::string_view format,
                                             const Args&... args) const noexcept {
    log(LogLevel::kWarning, format, args...);
  }
  template <typename... Args>
  requires(sizeof...(Args) > 0) void error(std::string_view format,
                                           const Args&... args) const noexcept {
    log(LogLevel::kError, format, args...);
  }
  template <typename... Args>
  requires(sizeof...(Args) > 0) void exception(std::string_view format,
                                               const Args&... args) const noexcept {
    try {
      exception(percent_format(format, {LogArg(args)...}));
    } catch (...) {
    }
  }

 private:
  void log_formatted(LogLevel level, std::string_view format,
                     const std::vector<LogArg>& args) const noexcept;

  std::shared_ptr<spdlog::logger> logger_;
};

class LoggerManager {
 public:
  LoggerManager() = default;

  // The logger registered under `name`, created on first request.
  Logger get_logger(std::string_view name) const;

  // The lowest level written to stderr (default: warning).
  static void set_console_level(LogLevel level);
};

struct LogRecord {
  std::string logger;
  LogLevel level;
  std::string message;
};

// Records every log record of every logger while it lives. Several captures
// may be alive at once; each sees the records made during its own lifetime.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  // Messages at exactly `level`, in order.
  std::vector<std::string> messages(LogLevel level) const;
  // True when a record at `level` has `fragment` in its message.
  bool contains(LogLevel level, std::string_view fragment) const;
  // Number of records at `level` whose message has `fragment`.
  std::size_t count(LogLevel level, std::string_view fragment) const;
  void clear();

  // Called by the logging back end.
  void record(LogRecord record);

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

}  // namespace morv_core
