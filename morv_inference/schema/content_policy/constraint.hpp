// What every content constraint shares: bounds on one measured size of one
// content item (characters of a text, pixels or bytes of an image, seconds
// or bytes of audio), and the choice between rejecting and repairing.
//
// `enforce(item)` measures the item once; an item within its bounds comes
// back as it is (the same object). Out of bounds, `OnViolation::kRaise`
// throws `morv_core::ValueError`; `OnViolation::kTransform` logs the
// violation, repairs the item with `transform_func` or the constraint's own
// transform, re-measures the result and throws when it is still out of
// bounds. Decoding a media item happens at most once per call, shared by the
// measurement and the transform through a `LazyLoad`, and not at all when
// neither needs it.
//
//   auto constraint = TextConstraint::create({.max_size = 1000});
//   std::string text = constraint->enforce(long_text);  // at most 1000 characters
//
// Constraints are immutable configuration; one may serve concurrent calls.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"
#include "morv_core/string_enum.hpp"
#include "morv_inference/schema/enums.hpp"

namespace morv_inference::schema::content_policy {

enum class OnViolation { kTransform, kRaise };

}  // namespace morv_inference::schema::content_policy

template <>
struct morv_core::EnumTraits<morv_inference::schema::content_policy::OnViolation> {
  using E = morv_inference::schema::content_policy::OnViolation;
  static constexpr std::string_view name = "OnViolation";
  static constexpr std::string_view description =
      "Enumeration for behavior when a constraint is exceeded.";
  static constexpr EnumEntry<E> entries[] = {
      {E::kTransform, "TRANSFORM", "transform"},
      {E::kRaise, "RAISE", "raise"},
  };
};

namespace morv_inference::schema::content_policy {

// A one-value memo: the loader runs on the first successful `get` only. A
// loader that throws stores nothing, so the next `get` tries again. For use
// within one call (no lock).
class LazyLoad {
 public:
  explicit LazyLoad(std::function<std::any()> loader) : loader_(std::move(loader)) {}
  LazyLoad(const LazyLoad&) = delete;
  LazyLoad& operator=(const LazyLoad&) = delete;

  const std::any& get();
  bool is_loaded() const noexcept { return is_loaded_; }

 private:
  std::function<std::any()> loader_;
  std::any value_;
  bool is_loaded_ = false;
};

// A measured size: whole units (characters, bytes, pixels) or seconds.
using MeasuredSize = std::variant<std::int64_t, double>;

// "1500" for whole units; "12.0", "12.345" for seconds.
std::string size_text(const MeasuredSize& size);
double size_value(const MeasuredSize& size);
// "None" for an unset bound.
std::string bound_text(const std::optional<std::int64_t>& bound);

// Throws ValueError "min_size{ axis} ({min}) cannot be greater than
// max_size{ axis} ({max})." when both are set and min > max.
void validate_axis_bounds(std::optional<std::int64_t> min_bound,
                          std::optional<std::int64_t> max_bound,
                          std::optional<std::string_view> axis_name = std::nullopt);

namespace constraint_detail {

void log_transforming(std::string_view size, std::string_view class_name, std::string_view max_size,
                      std::string_view min_size, std::string_view unit);
[[noreturn]] void throw_violation(std::string_view class_name, bool violates_max,
                                  std::string_view bound_value, std::string_view unit,
                                  std::string_view size);
[[noreturn]] void throw_still_outside(std::string_view new_size, std::string_view unit,
                                      std::string_view min_size, std::string_view max_size);
[[noreturn]] void throw_missing_bounds();
[[noreturn]] void throw_not_implemented();
// ValidationError "input should be greater than or equal to 1" for the first
// of max_size, min_size below 1.
void check_positive_bounds(std::string_view record, std::optional<std::int64_t> max_size,
                           std::optional<std::int64_t> min_size);
// ValidationError "input should be a valid <enum_name>" for `key`.
[[noreturn]] void throw_invalid_enum_field(std::string_view record, std::string_view key,
                                           std::string_view enum_name);

}  // namespace constraint_detail

// The base of the text, image and audio constraints over their content item
// type (`std::string` for text, an `AttachmentPtr` for media).
template <class Item>
class BaseConstraint {
 public:
  using TransformFunc = std::function<Item(const Item&)>;

  struct InitialCheck {
    bool violates_max = false;
    bool violates_min = false;
    std::string size;
  };

  virtual ~BaseConstraint() = default;

  // See the header comment.
  Item enforce(const Item& item) const {
    LazyLoad loaded([this, &item] { return load(item); });
    const InitialCheck check = initial_check(item, loaded);
    if (!check.violates_max && !check.violates_min)
      return item;
    if (on_violation == OnViolation::kRaise) {
      raise_violation(check.size, check.violates_max);
    }
    constraint_detail::log_transforming(check.size, class_name(), max_size_text(), min_size_text(),
                                        unit_text());
    Item transformed = transform_func ? transform_func(item) : default_transform(item, loaded);
    post_transformation_check(transformed);
    return transformed;
  }

  // The constraint's class name as messages show it.
  virtual std::string class_name() const = 0;
  // The unit's value: "chars", "pixels", "bytes", "seconds".
  virtual std::string unit_text() const = 0;
  // The bounds as messages print them ("None" when unset).
  virtual std::string max_size_text() const = 0;
  virtual std::string min_size_text() const = 0;

  // The dump: bounds, `on_violation`, the unit and the class's own fields;
  // never `transform_func`.
  virtual morv_core::Json to_json() const = 0;

  OnViolation on_violation = OnViolation::kTransform;
  // The caller's repair; it receives the item alone.
  TransformFunc transform_func;

 protected:
  BaseConstraint() = default;
  BaseConstraint(const BaseConstraint&) = default;
  BaseConstraint& operator=(const BaseConstraint&) = default;

  // The scalar bounds the base compares with.
  virtual std::optional<std::int64_t> scalar_max_size() const = 0;
  virtual std::optional<std::int64_t> scalar_min_size() const = 0;

  virtual InitialCheck initial_check(const Item& item, LazyLoad& loaded) const {
    const MeasuredSize size = measure(item, loaded);
    const auto [violates_max, violates_min] = check_bounds(size);
    return InitialCheck{violates_max, violates_min, size_text(size)};
  }

  virtual void post_transformation_check(const Item& transformed) const {
    LazyLoad loaded([this, &transformed] { return load(transformed); });
    const MeasuredSize size = measure(transformed, loaded);
    const auto [violates_max, violates_min] = check_bounds(size);
    if (violates_max || violates_min) {
      constraint_detail::throw_still_outside(size_text(size), unit_text(), min_size_text(),
                                             max_size_text());
    }
  }

  // Strict comparisons: a size equal to a bound is within it.
  std::pair<bool, bool> check_bounds(const MeasuredSize& size) const {
    const double value = size_value(size);
    const auto max_bound = scalar_max_size();
    const auto min_bound = scalar_min_size();
    const bool violates_max = max_bound && value > static_cast<double>(*max_bound);
    const bool violates_min = min_bound && value < static_cast<double>(*min_bound);
    return {violates_max, violates_min};
  }

  // Must throw; `enforce` goes on with the transform should it return.
  virtual void raise_violation(const std::string& size, bool violates_max) const {
    constraint_detail::throw_violation(class_name(), violates_max,
                                       violates_max ? max_size_text() : min_size_text(),
                                       unit_text(), size);
  }

  // Decodes the item; NotImplementedError for constraints that never decode.
  virtual std::any load(const Item& /*item*/) const { constraint_detail::throw_not_implemented(); }
  virtual MeasuredSize measure(const Item& item, LazyLoad& loaded) const = 0;
  virtual Item default_transform(const Item& item, LazyLoad& loaded) const = 0;

  // The shared construction rule: at least one bound, min not above max.
  static void validate_bounds(std::optional<std::int64_t> min_size,
                              std::optional<std::int64_t> max_size) {
    if (!min_size && !max_size)
      constraint_detail::throw_missing_bounds();
    validate_axis_bounds(min_size, max_size);
  }
};

// How bounds of one type print ("None" when unset), dump, and read as the one
// number the base compares with. Whole-number bounds are here; the image
// constraint adds its (width, height) bounds.
template <class Bound>
struct BoundTraits;

template <>
struct BoundTraits<std::int64_t> {
  static std::string text(const std::optional<std::int64_t>& bound) { return bound_text(bound); }
  static morv_core::Json json(const std::optional<std::int64_t>& bound) {
    return bound ? morv_core::Json(*bound) : morv_core::Json();
  }
  static std::optional<std::int64_t> scalar(const std::optional<std::int64_t>& bound) {
    return bound;
  }
};

// The fields every constraint has, the unit its sizes are in and the two
// bounds, with how they print and dump. A constraint adds its measure, its
// repair and any field of its own.
template <class Item, morv_core::StringEnum Unit, class Bound = std::int64_t>
class UnitConstraint : public BaseConstraint<Item> {
 public:
  std::string unit_text() const override { return std::string(morv_core::to_string(unit)); }
  std::string max_size_text() const override { return BoundTraits<Bound>::text(max_size); }
  std::string min_size_text() const override { return BoundTraits<Bound>::text(min_size); }

  // "max_size", "min_size", "on_violation" and "unit", in this order.
  morv_core::Json to_json() const override {
    morv_core::Json out = morv_core::Json::object();
    out["max_size"] = BoundTraits<Bound>::json(max_size);
    out["min_size"] = BoundTraits<Bound>::json(min_size);
    out["on_violation"] = std::string(morv_core::to_string(this->on_violation));
    out["unit"] = unit_text();
    return out;
  }

  Unit unit;
  std::optional<Bound> max_size;
  std::optional<Bound> min_size;

 protected:
  // Takes the bounds, `on_violation` and `transform_func` of a constraint's
  // `Options`.
  template <class Options>
  UnitConstraint(Unit unit, Options& options)
      : unit(unit), max_size(options.max_size), min_size(options.min_size) {
    this->on_violation = options.on_violation;
    this->transform_func = std::move(options.transform_func);
  }

  std::optional<std::int64_t> scalar_max_size() const override {
    return BoundTraits<Bound>::scalar(max_size);
  }
  std::optional<std::int64_t> scalar_min_size() const override {
    return BoundTraits<Bound>::scalar(min_size);
  }
};

// A constraint with whole-number bounds whose repair cuts one side off (text,
// audio).
template <class Item, morv_core::StringEnum Unit>
class TruncatingConstraint : public UnitConstraint<Item, Unit> {
 public:
  // The shared dump and "truncate_side".
  morv_core::Json to_json() const override {
    morv_core::Json out = UnitConstraint<Item, Unit>::to_json();
    out["truncate_side"] =
        truncate_side ? morv_core::Json(morv_core::to_string(*truncate_side)) : morv_core::Json();
    return out;
  }

  // None cuts like kRight.
  std::optional<TruncateSide> truncate_side = TruncateSide::kRight;

 protected:
  template <class Options>
  TruncatingConstraint(Unit unit, Options& options)
      : UnitConstraint<Item, Unit>(unit, options), truncate_side(options.truncate_side) {}

  // ValidationError for a bound below 1, then the shared construction rule.
  static void validate_whole_bounds(std::string_view record, std::optional<std::int64_t> min_size,
                                    std::optional<std::int64_t> max_size) {
    constraint_detail::check_positive_bounds(record, max_size, min_size);
    BaseConstraint<Item>::validate_bounds(min_size, max_size);
  }
};

// The JSON schema of a constraint record: the shared bound and
// `on_violation` properties plus `properties` of the class (a caller's
// `transform_func` is never part of it). `bound` is the schema of one bound.
morv_core::Json constraint_json_schema(std::string_view title, std::string_view description,
                                       const morv_core::Json& bound,
                                       const morv_core::Json& properties,
                                       const std::vector<std::string>& required = {});
// {"enum": [values...], "title": ..., "type": "string"} of a string enumeration.
template <morv_core::StringEnum E>
morv_core::Json enum_json_schema() {
  morv_core::Json values = morv_core::Json::array();
  for (const auto& value : morv_core::enum_value_strings<E>())
    values.push_back(value);
  return {{"enum", values}, {"title", std::string(morv_core::enum_name<E>())}, {"type", "string"}};
}

// The schema of a truncating constraint: whole bounds of at least 1, the unit
// and "truncate_side".
morv_core::Json truncating_json_schema(std::string_view title, std::string_view description,
                                       const morv_core::Json& unit_schema,
                                       const std::vector<std::string>& required = {});

// Reads "on_violation" of a dump (a member value); ValueError otherwise.
OnViolation on_violation_from_json(const morv_core::Json& data, std::string_view record);
// Reads an optional bound of at least 1 from a dump.
std::optional<std::int64_t> positive_bound_from_json(const morv_core::Json& data,
                                                     std::string_view key, std::string_view record);

// Reads "max_size", "min_size" (whole, at least 1) and "on_violation" of a
// dump into a constraint's `Options`.
template <class Options>
void whole_bounds_from_json(const morv_core::Json& data, std::string_view record,
                            Options& options) {
  options.max_size = positive_bound_from_json(data, "max_size", record);
  options.min_size = positive_bound_from_json(data, "min_size", record);
  options.on_violation = on_violation_from_json(data, record);
}

// Reads the member `key` names; `fallback` when the key is absent,
// ValidationError "input should be a valid <Enum>" for anything but a
// member's value.
template <morv_core::StringEnum E>
E enum_from_json(const morv_core::Json& data, std::string_view key, std::string_view record,
                 E fallback) {
  const auto found = data.find(std::string(key));
  if (found == data.end())
    return fallback;
  if (found->is_string()) {
    if (auto parsed = morv_core::try_parse_enum<E>(found->get<std::string>()))
      return *parsed;
  }
  constraint_detail::throw_invalid_enum_field(record, key, morv_core::enum_name<E>());
}

// Reads "truncate_side": kRight when absent, none for null.
std::optional<TruncateSide> truncate_side_from_json(const morv_core::Json& data,
                                                    std::string_view record);

}  // namespace morv_inference::schema::content_policy
