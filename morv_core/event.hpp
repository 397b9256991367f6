// The base record of every emitted event.
//
// Fields, in this order: `id` (absent by default), `value` (any JSON value;
// bytes as a JSON binary), `level` (`EventLevel::kInfo` by default), `type`,
// `timestamp` (the moment of building) and `metadata` (an empty mapping).
// `value_type` optionally names the kind of `value` (realtime audio records
// set it) and is dumped only when set.
//
// Derived records (response, thinking, activity events ...) add defaults and
// validation in their own factories and override `clone` and `class_name`, so
// that emitters and collectors keep the concrete record.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/string_enum.hpp"

namespace morv_core {

enum class EventLevel { kDebug, kInfo, kWarning, kError, kCritical };

}  // namespace morv_core

template <>
struct morv_core::EnumTraits<morv_core::EventLevel> {
  static constexpr std::string_view name = "EventLevel";
  static constexpr EnumEntry<morv_core::EventLevel> entries[] = {
      {morv_core::EventLevel::kDebug, "DEBUG", "debug"},
      {morv_core::EventLevel::kInfo, "INFO", "info"},
      {morv_core::EventLevel::kWarning, "WARNING", "warning"},
      {morv_core::EventLevel::kError, "ERROR", "error"},
      {morv_core::EventLevel::kCritical, "CRITICAL", "critical"},
  };
};

namespace morv_core {

using Timestamp = std::chrono::system_clock::time_point;

// ISO 8601 in UTC with microseconds: "2025-01-31T12:00:00.123456+00:00".
std::string format_timestamp(Timestamp timestamp);

class Event {
 public:
  Event() = default;
  Event(Json value, std::string type) : value(std::move(value)), type(std::move(type)) {}
  virtual ~Event() = default;
  Event(const Event&) = default;
  Event& operator=(const Event&) = default;
  Event(Event&&) = default;
  Event& operator=(Event&&) = default;

  // A copy that keeps the concrete record type.
  virtual std::unique_ptr<Event> clone() const { return std::make_unique<Event>(*this); }
  // The record's class name, used in printed forms: "Event", "ResponseEvent".
  virtual std::string class_name() const { return "Event"; }

  // The fields as a mapping, in field order; the timestamp as ISO 8601 text.
  virtual Json to_json() const;
  // "Event(id=None, value='...', level=<EventLevel.INFO: 'info'>, type='...', ...)".
  virtual std::string repr() const;

  std::optional<std::string> id;
  Json value;
  EventLevel level = EventLevel::kInfo;
  std::string type;
  Timestamp timestamp = std::chrono::system_clock::now();
  // Built as an empty mapping directly: `Json::object()` goes through the
  // initializer-list constructor, once per streamed event.
  Json metadata = Json(Json::value_t::object);
  std::optional<std::string> value_type;
};

}  // namespace morv_core
