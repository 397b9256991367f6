/*
 * Counts a text's length in Unicode code points and cuts a text over the maximum down to exactly
 * that many. JSON input is first turned into `Options`, then takes the same route through `create`
 * as direct callers, so the bounds are checked before construction. `measure` and
 * `default_transform` count the same way, so a cut text measures exactly `max_size`.
 */
#include "morv_inference/schema/content_policy/text_constraint.hpp"

#include "morv_core/utf8.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema::content_policy {

namespace {

constexpr std::string_view kRecord = "TextConstraint";

}  // namespace

TextConstraint::TextConstraint(Options options) : TruncatingConstraint(options.unit, options) {}

std::shared_ptr<TextConstraint> TextConstraint::create(Options options) {
  validate_whole_bounds(kRecord, options.min_size, options.max_size);
  // Plain `new` is needed because `std::make_shared` cannot reach the protected constructor.
  return std::shared_ptr<TextConstraint>(new TextConstraint(std::move(options)));
}

std::shared_ptr<TextConstraint> TextConstraint::from_json(const morv_core::Json& data) {
  if (!data.is_object()) {
    throw ValidationError(kRecord, "input should be a valid dictionary");
  }
  Options options;
  whole_bounds_from_json(data, kRecord, options);
  options.unit = enum_from_json(data, "unit", kRecord, TextUnit::kChars);
  options.truncate_side = truncate_side_from_json(data, kRecord);
  return create(std::move(options));
}

morv_core::Json TextConstraint::json_schema() {
  morv_core::Json unit_schema = enum_json_schema<TextUnit>();
  unit_schema["default"] = "chars";
  return truncating_json_schema(kRecord, "Constraint config for text content.", unit_schema);
}

MeasuredSize TextConstraint::measure(const std::string& item, LazyLoad& /*loaded*/) const {
  return static_cast<std::int64_t>(morv_core::utf8_length(item));
}

std::string TextConstraint::default_transform(const std::string& item, LazyLoad& /*loaded*/) const {
  // Counting bytes would cut too early: "héllo" is 6 bytes but 5 code points, so a maximum of 5
  // returns it unchanged, while 3 gives "hél", or "llo" with `kLeft`.
  if (!max_size || static_cast<std::int64_t>(morv_core::utf8_length(item)) <= *max_size) {
    return item;
  }
  const auto keep = static_cast<std::size_t>(*max_size);
  if (truncate_side == TruncateSide::kLeft) {
    return std::string(morv_core::utf8_suffix(item, keep));
  }
  return std::string(morv_core::utf8_prefix(item, keep));
}

}  // namespace morv_inference::schema::content_policy
