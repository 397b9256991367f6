/*
 * Implements a diagnostics map held in a JSON object, which reports a wrong type or a missing key
 * with Python-style errors, and the exception base that carries it.
 */
#include "morv_core/base_error.hpp"

#include <ostream>
#include <utility>

#include "morv_core/python_repr.hpp"

namespace morv_core {

DebugInfo::DebugInfo(Json entries) {
  // Null leaves `entries_` as the empty object it was initialised to, so the later lookups can
  // rely on an object.
  if (entries.is_null()) {
    return;
  }
  if (!entries.is_object()) {
    throw TypeError("debug_info must be a mapping, not " + std::string(entries.type_name()));
  }
  entries_ = std::move(entries);
}

DebugInfo::DebugInfo(std::initializer_list<std::pair<const std::string, Json>> entries) {
  for (const auto& [key, value] : entries) {
    set(key, value);
  }
}

bool DebugInfo::contains(std::string_view key) const {
  return entries_.find(std::string(key)) != entries_.end();
}

const Json& DebugInfo::at(std::string_view key) const {
  auto it = entries_.find(std::string(key));
  if (it == entries_.end()) {
    throw KeyError(py_repr_str(key));
  }
  return *it;
}

void DebugInfo::set(const std::string& key, Json value) {
  entries_[key] = std::move(value);
}

std::ostream& operator<<(std::ostream& out, const DebugInfo& info) {
  return out << py_repr(info.entries_);
}

// The base class is initialised before the members, so it copies `message` before `message_` moves
// from it.
BaseError::BaseError(std::string message, DebugInfo debug_info)
    : std::runtime_error(message),
      message_(std::move(message)),
      debug_info_(std::move(debug_info)) {}

}  // namespace morv_core
