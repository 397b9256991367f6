/*
 * Keeps old model names usable while making each read of one log a warning until its key is
 * recorded. A catalog builds a `Deprecated` through a factory that composes the reason text, then
 * `bind` gives it the key and logger module. Later reads go through `get_from`, which checks the
 * process-wide `WarnedNames` set, logs if needed, and returns the stored value either way.
 */
#include "morv_inference/model/deprecated.hpp"

#include <ctime>
#include <mutex>
#include <set>
#include <utility>

#include "morv_core/logger_manager.hpp"
#include "morv_core/python_repr.hpp"

namespace morv_inference::model {
namespace {

// Names whose warning was logged, for the whole process.
class WarnedNames {
 public:
  static WarnedNames& instance() {
    // A function-local static is built on first use and its initialization is thread-safe, so it
    // works even when a catalog constant is read during static initialization.
    static WarnedNames names;
    return names;
  }
  bool contains(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return names_.contains(name);
  }
  void insert(const std::string& name) {
    std::lock_guard lock(mutex_);
    names_.insert(name);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    names_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> names_;
};

std::string format_date(std::chrono::year_month_day date) {
  std::tm parts{};
  // `std::tm` counts years from 1900 and months from 0, so 2026-06-15 is stored as 126, 5 and 15
  // and prints as "June 15, 2026".
  parts.tm_year = static_cast<int>(date.year()) - 1900;
  parts.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  parts.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%B %d, %Y", &parts);
  return std::string(text, length);
}

}  // namespace

Deprecated::Deprecated(std::string value, std::string reason)
    : value_(std::move(value)), reason_(std::move(reason)) {}

Deprecated Deprecated::retired(std::string value, std::chrono::year_month_day retired_on) {
  return Deprecated(std::move(value), "Retired " + format_date(retired_on) + ".");
}

Deprecated Deprecated::superseded(std::string value, std::string_view replacement) {
  return Deprecated(std::move(value), "Superseded by " + std::string(replacement) + ".");
}

Deprecated Deprecated::preview(std::string value, std::string_view replacement) {
  return superseded(std::move(value), replacement);
}

void Deprecated::reset_warnings() {
  WarnedNames::instance().clear();
}

Deprecated Deprecated::bind(std::string_view catalog, std::string_view member,
                            std::string_view module) && {
  name_ = std::string(catalog) + "." + std::string(member);
  module_ = std::string(module);
  // `*this` is an lvalue even in an rvalue-qualified method, so the move is what avoids copying
  // the four strings.
  return std::move(*this);
}

std::string Deprecated::get() const {
  return get_from(module_);
}

std::string Deprecated::get_from(std::string_view module) const {
  auto& warned = WarnedNames::instance();
  // The key is the name alone, so a first read under one module's logger also silences later reads
  // under another.
  if (warned.contains(name_)) {
    return value_;
  }
  morv_core::LoggerManager().get_logger(module).warning("Model constant " +
                                                        morv_core::py_repr_str(name_) + " (" +
                                                        value_ + ") is deprecated. " + reason_);
  // An unbound constant has no key of its own, so it is never recorded and warns on every read.
  if (!name_.empty()) {
    warned.insert(name_);
  }
  return value_;
}

}  // namespace morv_inference::model
