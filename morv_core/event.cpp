/*
 * Turns an event into JSON and into its printed form, both of which write the time through
 * format_timestamp and mention value_type only when it is set.
 */
#include "morv_core/event.hpp"

#include <ctime>

#include "morv_core/python_repr.hpp"

namespace morv_core {

std::string format_timestamp(Timestamp timestamp) {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  const auto since_epoch = duration_cast<microseconds>(timestamp.time_since_epoch());
  auto seconds = static_cast<std::time_t>(since_epoch.count() / 1'000'000);
  auto micros = since_epoch.count() % 1'000'000;
  // Division truncates toward zero, so times before 1970 leave a negative remainder. One
  // microsecond before the epoch gives 0 seconds and -1, corrected to -1 second and 999999, which
  // prints as 23:59:59.999999 on 1969-12-31.
  if (micros < 0) {
    micros += 1'000'000;
    --seconds;
  }
  std::tm utc{};
  // gmtime_r fills the caller's struct, so threads do not share a result buffer as with gmtime.
  gmtime_r(&seconds, &utc);
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02dT%02d:%02d:%02d.%06lld+00:00",
                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                utc.tm_sec, static_cast<long long>(micros));
  return buffer;
}

Json Event::to_json() const {
  Json out = Json::object();
  out["id"] = id ? Json(*id) : Json(nullptr);
  out["value"] = value;
  out["level"] = std::string(to_string(level));
  out["type"] = type;
  out["timestamp"] = format_timestamp(timestamp);
  out["metadata"] = metadata;
  if (value_type) {
    out["value_type"] = *value_type;
  }
  return out;
}

std::string Event::repr() const {
  // class_name is virtual, so a derived record that overrides it prints under its own name.
  std::string out = class_name() + "(id=" + (id ? py_repr_str(*id) : "None");
  out += ", value=" + py_repr(value);
  out += ", level=" + py_repr(level);
  out += ", type=" + py_repr_str(type);
  out += ", timestamp=" + py_repr_str(format_timestamp(timestamp));
  out += ", metadata=" + py_repr(metadata);
  if (value_type) {
    out += ", value_type=" + py_repr_str(*value_type);
  }
  return out + ")";
}

}  // namespace morv_core
