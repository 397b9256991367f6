#include "morv_inference/schema/content_policy/text_constraint.hpp"

#include "morv_core/utf8.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema::content_policy {

namespace {

constexpr std::string_view kRecord = "TextConstraint";

template <class E>
E enum_field(const morv_core::Json& data, std::string_view key, E fallback) {
  const auto found = data.find(std::string(key));
  if (found == data.end())
    return fallback;
  if (found->is_string()) {
    if (auto parsed = morv_core::try_parse_enum<E>(found->get<std::string>()))
      return *parsed;
  }
  throw ValidationError(kRecord, key,
                        "input should be a valid " + std::string(morv_core::enum_name<E>()));
}

}  // namespace

TextConstraint::TextConstraint(Options options)
    : max_size(options.max_size),
      min_size(options.min_size),
      unit(options.unit),
      truncate_side(options.truncate_side) {
  on_violation = options.on_violation;
  transform_func = std::move(options.transform_func);
}

std::shared_ptr<TextConstraint> TextConstraint::create(Options options) {
  for (const auto& [bound, field] :
       {std::pair{options.max_size, "max_size"}, std::pair{options.min_size, "min_size"}}) {
    if (bound && *bound < 1) {
      throw ValidationError(kRecord, field, "input should be greater than or equal to 1");
    }
  }
  validate_bounds(options.min_size, options.max_size);
  return std::shared_ptr<TextConstraint>(new TextConstraint(std::move(options)));
}

std::shared_ptr<TextConstraint> TextConstraint::from_json(const morv_core::Json& data) {
  if (!data.is_object()) {
    throw ValidationError(kRecord, "input should be a valid dictionary");
  }
  Options options;
  options.max_size = positive_bound_from_json(data, "max_size", kRecord);
  options.min_size = positive_bound_from_json(data, "min_size", kRecord);
  options.on_violation = on_violation_from_json(data, kRecord);
  options.unit = enum_field(data, "unit", TextUnit::kChars);
  const auto side = data.find("truncate_side");
  if (side != data.end() && side->is_null()) {
    options.truncate_side = std::nullopt;
  } else {
    options.truncate_side = enum_field(data, "truncate_side", TruncateSide::kRight);
  }
  return create(std::move(options));
}

std::string TextConstraint::unit_text() const {
  return std::string(morv_core::to_string(unit));
}

morv_core::Json TextConstraint::to_json() const {
  morv_core::Json out = morv_core::Json::object();
  out["max_size"] = max_size ? morv_core::Json(*max_size) : morv_core::Json();
  out["min_size"] = min_size ? morv_core::Json(*min_size) : morv_core::Json();
  out["on_violation"] = std::string(morv_core::to_string(on_violation));
  out["unit"] = unit_text();
  out["truncate_side"] =
      truncate_side ? morv_core::Json(morv_core::to_string(*truncate_side)) : morv_core::Json();
  return out;
}

morv_core::Json TextConstraint::json_schema() {
  morv_core::Json unit_schema = enum_json_schema<TextUnit>();
  unit_schema["default"] = "chars";
  morv_core::Json side = {{"anyOf", {enum_json_schema<TruncateSide>(), {{"type", "null"}}}},
                          {"default", "RIGHT"}};
  return constraint_json_schema(kRecord, "Constraint config for text content.",
                                {{"minimum", 1}, {"type", "integer"}},
                                {{"unit", unit_schema}, {"truncate_side", side}});
}

MeasuredSize TextConstraint::measure(const std::string& item, LazyLoad& /*loaded*/) const {
  return static_cast<std::int64_t>(morv_core::utf8_length(item));
}

std::string TextConstraint::default_transform(const std::string& item, LazyLoad& /*loaded*/) const {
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
