/*
 * Hands out named spdlog loggers that share two sinks, one writing to stderr and one passing
 * records to live captures, and keeps their levels in step. A message goes from Logger through its
 * spdlog logger to the sinks, and the capture sink copies it into each attached LogCapture.
 * Creating or destroying a capture, or changing the console level, recomputes the level of the
 * registered loggers. Python-style formatting is done before spdlog sees the text, and the logging
 * calls swallow exceptions.
 */
#include "morv_core/logger_manager.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>

#include "morv_core/errors.hpp"
#include "morv_core/python_format.hpp"
#include "morv_core/python_repr.hpp"

namespace morv_core {
namespace {

spdlog::level::level_enum to_spdlog(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return spdlog::level::debug;
    case LogLevel::kInfo:
      return spdlog::level::info;
    case LogLevel::kWarning:
      return spdlog::level::warn;
    case LogLevel::kError:
      return spdlog::level::err;
    case LogLevel::kCritical:
      return spdlog::level::critical;
  }
  return spdlog::level::info;
}

// Folds spdlog's wider scale onto ours: trace counts as debug, and whatever lies above err becomes
// critical.
LogLevel from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return LogLevel::kDebug;
    case spdlog::level::info:
      return LogLevel::kInfo;
    case spdlog::level::warn:
      return LogLevel::kWarning;
    case spdlog::level::err:
      return LogLevel::kError;
    default:
      return LogLevel::kCritical;
  }
}

// Forwards records to the live captures.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void attach(LogCapture* capture) {
    std::lock_guard lock(captures_mutex_);
    captures_.push_back(capture);
  }
  // Waits for a delivery in progress, since sink_it_ holds the same mutex; once this returns, the
  // sink no longer touches the capture and it can be destroyed.
  void detach(LogCapture* capture) {
    std::lock_guard lock(captures_mutex_);
    std::erase(captures_, capture);
  }
  bool active() {
    std::lock_guard lock(captures_mutex_);
    return !captures_.empty();
  }

 protected:
  // The logger name and payload in `msg` are views that last only for this call, so each capture
  // gets its own strings. The payload is the bare message, without the console pattern.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(captures_mutex_);
    for (LogCapture* capture : captures_) {
      capture->record(LogRecord{std::string(msg.logger_name.begin(), msg.logger_name.end()),
                                from_spdlog(msg.level),
                                std::string(msg.payload.begin(), msg.payload.end())});
    }
  }
  void flush_() override {}

 private:
  std::mutex captures_mutex_;
  std::vector<LogCapture*> captures_;
};

class Registry {
 public:
  static Registry& instance() {
    static Registry registry;
    return registry;
  }

  // Lookup and creation share one lock, so two threads asking first for the same name get the same
  // logger. The transparent comparator lets a string_view be looked up without building a string.
  std::shared_ptr<spdlog::logger> get(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (auto it = loggers_.find(name); it != loggers_.end()) {
      return it->second;
    }
    auto logger = std::make_shared<spdlog::logger>(std::string(name),
                                                   spdlog::sinks_init_list{console_, capture_});
    // spdlog applies the pattern to the logger's sinks, which are shared; each new logger
    // therefore sets the same pattern again.
    logger->set_pattern("%Y-%m-%d %H:%M:%S,%e %l %n: %v");
    // A logger created while a capture is alive must start at debug, or that capture would miss
    // its lower records.
    logger->set_level(effective_level());
    loggers_.emplace(std::string(name), logger);
    return logger;
  }

  void set_console_level(LogLevel level) {
    std::lock_guard lock(mutex_);
    console_level_ = to_spdlog(level);
    // The sink keeps its own threshold because a live capture opens the loggers down to debug;
    // without it those records would also reach stderr.
    console_->set_level(console_level_);
    apply_levels();
  }

  void attach(LogCapture* capture) {
    // The capture list changes before the levels are computed, as effective_level() reads it. The
    // sink's mutex is released again before `mutex_` is taken, so the two are nested in one order
    // only: `mutex_` first.
    capture_->attach(capture);
    std::lock_guard lock(mutex_);
    apply_levels();
  }

  void detach(LogCapture* capture) {
    capture_->detach(capture);
    std::lock_guard lock(mutex_);
    // With two captures alive, removing one leaves the loggers at debug; removing the last returns
    // them to the console level.
    apply_levels();
  }

 private:
  Registry() {
    console_ = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    console_->set_level(console_level_);
    capture_ = std::make_shared<CaptureSink>();
  }

  // Loggers drop records below the console level unless a capture listens,
  // so debug messages cost nothing in production.
  spdlog::level::level_enum effective_level() {
    return capture_->active() ? spdlog::level::debug : console_level_;
  }

  // The caller holds `mutex_`, which guards the map and `console_level_`.
  void apply_levels() {
    const auto level = effective_level();
    for (auto& [name, logger] : loggers_) {
      logger->set_level(level);
    }
  }

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers_;
  std::shared_ptr<spdlog::sinks::sink> console_;
  std::shared_ptr<CaptureSink> capture_;
  spdlog::level::level_enum console_level_ = spdlog::level::warn;
};

// Rethrows the exception being handled to learn its type. Outside a catch block the result is
// empty; after `throw 5` it is a new line with "Exception: unknown error".
std::string describe_current_exception() {
  const std::exception_ptr current = std::current_exception();
  if (!current) {
    return {};
  }
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& error) {
    return "\n" + exception_type_name(error) + ": " + error.what();
  } catch (...) {
    return "\nException: unknown error";
  }
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "DEBUG";
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kWarning:
      return "WARNING";
    case LogLevel::kError:
      return "ERROR";
    case LogLevel::kCritical:
      return "CRITICAL";
  }
  return "INFO";
}

std::string percent_format(std::string_view format, const std::vector<LogArg>& args) {
  // Without arguments the text is not parsed, so "100%" passes unchanged.
  if (args.empty()) {
    return std::string(format);
  }
  std::vector<JsonFormatArgument> values;
  values.reserve(args.size());
  for (const LogArg& arg : args) {
    values.emplace_back(arg.value());
  }
  FormatArguments format_args;
  // Pointers are taken only after the last element is in `values`, so no growth can move what they
  // point to.
  for (const JsonFormatArgument& value : values) {
    format_args.positional.push_back(&value);
  }
  // As Python's logging: one non-empty mapping is the `%` operand itself, so
  // `%(name)s` reads its members.
  if (values.size() == 1 && values[0].value().is_object() && !values[0].value().empty()) {
    format_args.mapping = &values[0];
  }
  return morv_core::percent_format(format, format_args);
}

Logger::Logger(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {}

const std::string& Logger::name() const {
  return logger_->name();
}

bool Logger::enabled_for(LogLevel level) const {
  return logger_->should_log(to_spdlog(level));
}

void Logger::log(LogLevel level, std::string_view message) const noexcept {
  try {
    // The string_view overload logs the text as it stands; braces in a message are not read as an
    // spdlog format.
    logger_->log(to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
  } catch (...) {
    // A failing sink must never break the caller.
  }
}

void Logger::exception(std::string_view message) const noexcept {
  // Covers the joining of the texts, which may allocate; log() itself does not throw.
  try {
    log(LogLevel::kError, std::string(message) + describe_current_exception());
  } catch (...) {
  }
}

void Logger::log_formatted(LogLevel level, std::string_view format,
                           const std::vector<LogArg>& args) const noexcept {
  // As log() is noexcept, only a failure in percent_format reaches the handler, so one call cannot
  // log its message twice.
  try {
    log(level, percent_format(format, args));
  } catch (...) {
    // Python's logging reports a bad format instead of raising; keep the text.
    log(level, format);
  }
}

Logger LoggerManager::get_logger(std::string_view name) const {
  return Logger(Registry::instance().get(name));
}

void LoggerManager::set_console_level(LogLevel level) {
  Registry::instance().set_console_level(level);
}

// Attaches in the body, when the mutex and the record list already exist, because another thread
// may deliver a record at once.
LogCapture::LogCapture() {
  Registry::instance().attach(this);
}

LogCapture::~LogCapture() {
  Registry::instance().detach(this);
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on logging.
std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> LogCapture::messages(LogLevel level) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& record : records_) {
    if (record.level == level) {
      out.push_back(record.message);
    }
  }
  return out;
}

bool LogCapture::contains(LogLevel level, std::string_view fragment) const {
  return count(level, fragment) > 0;
}

// An empty fragment is found in every message, so it counts all records at `level`. contains()
// relies on this lock and must not take the non-recursive mutex itself.
std::size_t LogCapture::count(LogLevel level, std::string_view fragment) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(records_.begin(), records_.end(), [&](const auto& r) {
        return r.level == level && r.message.find(fragment) != std::string::npos;
      }));
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

// Runs while the capture sink holds its list mutex, so logging or creating a capture from here
// would deadlock.
void LogCapture::record(LogRecord record) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
}

}  // namespace morv_core
