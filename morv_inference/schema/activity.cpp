/*
 * Builds activity records and reads them back as values, JSON or text. Both other factories end in
 * the first create, which moves a "type" key out of the JSON object so that the kind is held once.
 * The lookups and dumps rely on that split and treat the type apart from the further fields.
 */
#include "morv_inference/schema/activity.hpp"

#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {

using morv_core::Json;

namespace {
constexpr std::string_view kRecord = "Activity";
}  // namespace

Activity Activity::create(std::string type, Json fields) {
  if (!fields.is_object()) {
    throw ValidationError(kRecord, "fields", "input should be a valid dictionary");
  }
  morv_core::check_json_depth(fields);
  if (auto it = fields.find("type"); it != fields.end()) {
    // A "type" key wins over the argument: create("a", {{"type", "b"}}) gives type "b" and no
    // further fields. It is erased after the copy, so the dump loop cannot meet it again.
    if (!it->is_string())
      throw ValidationError(kRecord, "type", "input should be a valid string");
    type = it->get<std::string>();
    fields.erase("type");
  }
  return Activity{std::move(type), std::move(fields)};
}

Activity Activity::create(ActivityType type, Json fields) {
  return create(std::string(morv_core::to_string(type)), std::move(fields));
}

Activity Activity::from_json(const Json& data) {
  FieldReader reader(data, kRecord);
  // The empty argument stays as the type when the data has no "type" key.
  return create(std::string(), data);
}

Json Activity::get(std::string_view name) const {
  if (name == "type")
    return type;
  auto it = fields.find(name);
  if (it == fields.end()) {
    throw morv_core::AttributeError("'Activity' object has no attribute " +
                                    morv_core::py_repr_str(name));
  }
  return *it;
}

bool Activity::has(std::string_view name) const {
  return name == "type" || fields.contains(name);
}

Json Activity::to_json() const {
  Json dump = Json{{"type", type}};
  for (const auto& [key, value] : fields.items())
    dump[key] = value;
  return dump;
}

std::string Activity::repr() const {
  std::string text = "Activity(type=" + morv_core::py_repr_str(type);
  for (const auto& [key, value] : fields.items())
    text += ", " + key + "=" + morv_core::py_repr(value);
  return text + ")";
}

}  // namespace morv_inference::schema
