/*
 * Supplies the non-template half of the constraint classes: the decode memo, text and number forms
 * of sizes, bound checks, error wording, and the JSON schema builders and readers. During
 * enforcement the header's templates measure an item, compare it through size_value, and hand
 * already formatted strings to constraint_detail, which words the log line or the exception.
 * Reading a dump goes the other way: the readers turn keys into typed values and report a bad one
 * as a ValidationError carrying the record and field. Apart from the logger and the memo inside a
 * LazyLoad, nothing here keeps state between calls.
 */
#include "morv_inference/schema/content_policy/constraint.hpp"

#include "morv_core/logger_manager.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema::content_policy {

namespace {

const morv_core::Logger& logger() {
  static const morv_core::Logger instance =
      morv_core::LoggerManager().get_logger("morv_inference.schema.content_policy.constraint");
  return instance;
}

}  // namespace

// The flag is set after the loader returns, so an exception leaves the memo unloaded. The
// reference points into this object and must not outlive it; enforce keeps its LazyLoad on the
// stack for the whole call.
const std::any& LazyLoad::get() {
  if (!is_loaded_) {
    value_ = loader_();
    is_loaded_ = true;
  }
  return value_;
}

std::string size_text(const MeasuredSize& size) {
  if (const auto* whole = std::get_if<std::int64_t>(&size)) {
    return std::to_string(*whole);
  }
  // The variant has two alternatives, so once the integer is ruled out this get cannot throw for a
  // normally built size.
  return morv_core::py_float_repr(std::get<double>(size));
}

// Both alternatives become double so that one comparison serves whole units and seconds. Integers
// above 2^53 may round, which matters just for sizes that close to a bound.
double size_value(const MeasuredSize& size) {
  return std::visit([](auto value) { return static_cast<double>(value); }, size);
}

std::string bound_text(const std::optional<std::int64_t>& bound) {
  return bound ? std::to_string(*bound) : "None";
}

void validate_axis_bounds(std::optional<std::int64_t> min_bound,
                          std::optional<std::int64_t> max_bound,
                          std::optional<std::string_view> axis_name) {
  // A missing bound leaves nothing to compare, and equal bounds pass, which permits exactly one
  // size.
  if (!min_bound || !max_bound || *min_bound <= *max_bound)
    return;
  // With the axis "width" and bounds 10 and 5 the message starts "min_size width (10) cannot be
  // greater than max_size width (5)"; without an axis the suffix is empty and no stray space
  // appears.
  const std::string suffix =
      axis_name && !axis_name->empty() ? " " + std::string(*axis_name) : std::string();
  throw morv_core::ValueError("min_size" + suffix + " (" + std::to_string(*min_bound) +
                              ") cannot be greater than max_size" + suffix + " (" +
                              std::to_string(*max_bound) + ").");
}

namespace constraint_detail {

// Called by enforce before the repair runs, so the violation is on record even when the transform
// itself throws.
void log_transforming(std::string_view size, std::string_view class_name, std::string_view max_size,
                      std::string_view min_size, std::string_view unit) {
  logger().info("Content size " + std::string(size) + " violates " + std::string(class_name) +
                " constraint (max_size=" + std::string(max_size) + ", min_size=" +
                std::string(min_size) + ", unit=" + std::string(unit) + "); transforming.");
}

// violates_max selects just the field name in the message, so the caller has to pass the value of
// that same bound, as raise_violation does.
void throw_violation(std::string_view class_name, bool violates_max, std::string_view bound_value,
                     std::string_view unit, std::string_view size) {
  throw morv_core::ValueError("Content violates " + std::string(class_name) +
                              " constraint: " + (violates_max ? "max_size" : "min_size") + "=" +
                              std::string(bound_value) + " (" + std::string(unit) +
                              "), actual size=" + std::string(size) + ".");
}

// Reached after the single repair attempt; both bounds are printed because the repaired size may
// now miss the opposite one.
void throw_still_outside(std::string_view new_size, std::string_view unit,
                         std::string_view min_size, std::string_view max_size) {
  throw morv_core::ValueError("Size is now " + std::string(new_size) + " (" + std::string(unit) +
                              "), still outside [min_size=" + std::string(min_size) +
                              ", max_size=" + std::string(max_size) + "].");
}

void throw_missing_bounds() {
  throw morv_core::ValueError("At least one of `max_size` or `min_size` must be set.");
}

void throw_not_implemented() {
  throw morv_core::NotImplementedError("");
}

void check_positive_bounds(std::string_view record, std::optional<std::int64_t> max_size,
                           std::optional<std::int64_t> min_size) {
  // max_size is tested first, so when both are below 1 the error names max_size. Unset bounds are
  // skipped.
  for (const auto& [bound, field] :
       {std::pair{max_size, "max_size"}, std::pair{min_size, "min_size"}}) {
    if (bound && *bound < 1) {
      throw ValidationError(record, field, "input should be greater than or equal to 1");
    }
  }
}

void throw_invalid_enum_field(std::string_view record, std::string_view key,
                              std::string_view enum_name) {
  throw ValidationError(record, key, "input should be a valid " + std::string(enum_name));
}

}  // namespace constraint_detail

morv_core::Json constraint_json_schema(std::string_view title, std::string_view description,
                                       const morv_core::Json& bound,
                                       const morv_core::Json& properties,
                                       const std::vector<std::string>& required) {
  auto optional_bound = [&](std::string_view field_title) {
    return morv_core::Json{{"anyOf", {bound, {{"type", "null"}}}},
                           {"default", nullptr},
                           {"title", std::string(field_title)}};
  };
  morv_core::Json all = morv_core::Json::object();
  all["max_size"] = optional_bound("Max Size");
  all["min_size"] = optional_bound("Min Size");
  all["on_violation"] = enum_json_schema<OnViolation>();
  // Matches on_violation_from_json, which yields kTransform when the key is absent.
  all["on_violation"]["default"] = "transform";
  // Class properties are merged last, so one that reuses a shared key such as "max_size" replaces
  // the shared entry.
  for (const auto& [key, value] : properties.items())
    all[key] = value;
  morv_core::Json schema = {{"description", std::string(description)},
                            {"properties", all},
                            {"title", std::string(title)},
                            {"type", "object"}};
  // The "required" key is left out altogether when no field is mandatory, rather than written as
  // an empty list.
  if (!required.empty())
    schema["required"] = required;
  return schema;
}

morv_core::Json truncating_json_schema(std::string_view title, std::string_view description,
                                       const morv_core::Json& unit_schema,
                                       const std::vector<std::string>& required) {
  const morv_core::Json side = {{"anyOf", {enum_json_schema<TruncateSide>(), {{"type", "null"}}}},
                                {"default", "RIGHT"}};
  return constraint_json_schema(title, description, {{"minimum", 1}, {"type", "integer"}},
                                {{"unit", unit_schema}, {"truncate_side", side}}, required);
}

// An absent key and an explicit null both mean kTransform; a wrong type and an unknown word give
// the same error.
OnViolation on_violation_from_json(const morv_core::Json& data, std::string_view record) {
  const auto found = data.find("on_violation");
  if (found == data.end() || found->is_null())
    return OnViolation::kTransform;
  if (!found->is_string()) {
    throw ValidationError(record, "on_violation", "input should be 'transform' or 'raise'");
  }
  const auto parsed = morv_core::try_parse_enum<OnViolation>(found->get<std::string>());
  if (!parsed) {
    throw ValidationError(record, "on_violation", "input should be 'transform' or 'raise'");
  }
  return *parsed;
}

// Returns no bound for an absent or null key. Other values must already be integers, since nothing
// is rounded or parsed from text: "10" is refused as a non-integer, 0 as too small, and 1 is the
// lowest value accepted.
std::optional<std::int64_t> positive_bound_from_json(const morv_core::Json& data,
                                                     std::string_view key,
                                                     std::string_view record) {
  const auto found = data.find(std::string(key));
  if (found == data.end() || found->is_null())
    return std::nullopt;
  if (!found->is_number_integer()) {
    throw ValidationError(record, key, "input should be a valid integer");
  }
  const auto value = found->get<std::int64_t>();
  if (value < 1) {
    throw ValidationError(record, key, "input should be greater than or equal to 1");
  }
  return value;
}

std::optional<TruncateSide> truncate_side_from_json(const morv_core::Json& data,
                                                    std::string_view record) {
  const auto side = data.find("truncate_side");
  // Null has to be handled before enum_from_json, which would reject it as an invalid member.
  // Absent and null therefore differ here: the first gives kRight, the second an empty optional.
  if (side != data.end() && side->is_null())
    return std::nullopt;
  return enum_from_json(data, "truncate_side", record, TruncateSide::kRight);
}

}  // namespace morv_inference::schema::content_policy
