// Bounds the length of a text content in characters (Unicode code points of
// UTF-8 text), and truncates it from the end (`TruncateSide::kRight`, the
// default, keeps the beginning) or from the beginning (`kLeft`).
//
//   auto keep_end = TextConstraint::create({.max_size = 5, .truncate_side = TruncateSide::kLeft});
//   keep_end->enforce("abcdefgh");  // "defgh"
//
// The transform only shortens: a text below `min_size` ends in the re-check's
// ValueError unless a `transform_func` lengthens it. `create` and `from_json`
// throw ValueError for missing or disordered bounds and for bad field values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "morv_core/json.hpp"
#include "morv_core/string_enum.hpp"
#include "morv_inference/schema/content_policy/constraint.hpp"
#include "morv_inference/schema/enums.hpp"

namespace morv_inference::schema::content_policy {

enum class TextUnit { kChars };

}  // namespace morv_inference::schema::content_policy

template <>
struct morv_core::EnumTraits<morv_inference::schema::content_policy::TextUnit> {
  using E = morv_inference::schema::content_policy::TextUnit;
  static constexpr std::string_view name = "TextUnit";
  static constexpr std::string_view description = "Enumeration for text constraint units.";
  static constexpr EnumEntry<E> entries[] = {{E::kChars, "CHARS", "chars"}};
};

namespace morv_inference::schema::content_policy {

// Constraint config for text content.
class TextConstraint : public TruncatingConstraint<std::string, TextUnit> {
 public:
  struct Options {
    std::optional<std::int64_t> max_size = std::nullopt;
    std::optional<std::int64_t> min_size = std::nullopt;
    OnViolation on_violation = OnViolation::kTransform;
    TransformFunc transform_func = nullptr;
    TextUnit unit = TextUnit::kChars;
    // None cuts like kRight.
    std::optional<TruncateSide> truncate_side = TruncateSide::kRight;
  };

  static std::shared_ptr<TextConstraint> create(Options options);
  // Keys "max_size", "min_size", "on_violation", "unit", "truncate_side"
  // (values as texts); other keys are ignored.
  static std::shared_ptr<TextConstraint> from_json(const morv_core::Json& data);

  std::string class_name() const override { return "TextConstraint"; }
  // The record's JSON schema; it has no `transform_func`.
  static morv_core::Json json_schema();

 protected:
  explicit TextConstraint(Options options);

  MeasuredSize measure(const std::string& item, LazyLoad& loaded) const override;
  std::string default_transform(const std::string& item, LazyLoad& loaded) const override;
};

}  // namespace morv_inference::schema::content_policy
