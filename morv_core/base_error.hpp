// The base of the library's error family and its debug information.
//
// A `BaseError` carries a final message and a `DebugInfo`: an insertion-ordered
// map of developer diagnostics (class name, raw error type, original message,
// traceback, ...). Debug information is for developers and must not be exposed
// in API responses. Error families derive from `BaseError` and give their own
// `code()`; the base's own code is empty.
//
//   const morv_core::BaseError error("failed", {{"class_name", "OpenAILMInvoker"}});
//   std::cerr << error.debug_info() << "\n";  // {'class_name': 'OpenAILMInvoker'}
//
// Debug information prints as Python prints the mapping it stands for.
#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>

#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"

namespace morv_core {

// Insertion-ordered map from text keys to JSON values.
class DebugInfo {
 public:
  DebugInfo() = default;
  // `entries` must be a JSON object (or null for none); TypeError otherwise.
  explicit DebugInfo(Json entries);
  DebugInfo(std::initializer_list<std::pair<const std::string, Json>> entries);

  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }
  bool contains(std::string_view key) const;
  // KeyError when absent.
  const Json& at(std::string_view key) const;
  // Replaces the value in its place when the key exists, appends otherwise.
  void set(const std::string& key, Json value);
  // The entries as an ordered JSON object.
  const Json& entries() const noexcept { return entries_; }

  friend bool operator==(const DebugInfo& a, const DebugInfo& b) {
    return a.entries_ == b.entries_;
  }
  friend std::ostream& operator<<(std::ostream& out, const DebugInfo& info);

 private:
  Json entries_ = Json::object();
};

class BaseError : public std::runtime_error, public PyException {
 public:
  explicit BaseError(std::string message, DebugInfo debug_info = {});

  const std::string& message() const noexcept { return message_; }
  const DebugInfo& debug_info() const noexcept { return debug_info_; }

  // The stable code of the error kind; empty for the base.
  virtual std::string code() const { return {}; }
  // The base's own text form: the message.
  virtual std::string str() const { return message_; }
  const char* type_name() const noexcept override { return "BaseError"; }

 private:
  std::string message_;
  DebugInfo debug_info_;
};

}  // namespace morv_core
