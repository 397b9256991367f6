// Bounds one image attachment by its pixel dimensions (each axis on its own)
// or by the byte length of its data, and resizes (Lanczos) or recompresses it
// to fit.
//
//   auto cap = ImageConstraint::create({.unit = ImageUnit::kPixels, .max_size = 400});
//   auto small = cap->enforce(photo);  // an 800x600 PNG comes back as 400x300 PNG
//   auto bytes = ImageConstraint::create({.unit = ImageUnit::kBytes, .max_size = 200'000});
//
// A pixel bound is one integer for both axes or a (width, height) pair; a
// byte bound is one integer. Byte caps downscale up to
// `DefaultImageCompressionConfig::MAX_BYTE_RESIZE_ATTEMPTS` times, each step
// aiming at 85 % of the target. A transformed attachment keeps every field
// but `data` (name, MIME type, extension, metadata, provider options).
//
// Images come from outside: only PNG, JPEG, WEBP, GIF, BMP and TIFF are
// decoded (by their content, whatever the attachment claims), within fixed
// bounds on dimensions, pixel area (50 megapixels) and memory. A pixel
// bound reads the header first: a raising constraint refuses an image from
// its header alone, and every image it lets through or repairs must decode
// whole. Bytes that are no such image, a damaged or truncated image and one
// beyond the decodable size raise `morv_core::OSError`; bad bounds and
// violations under `kRaise` raise `morv_core::ValueError`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "morv_core/json.hpp"
#include "morv_core/string_enum.hpp"
#include "morv_inference/schema/content_policy/constraint.hpp"
#include "morv_inference/schema/type_alias.hpp"

namespace morv_inference::schema::content_policy {

enum class ImageUnit { kPixels, kBytes };

}  // namespace morv_inference::schema::content_policy

template <>
struct morv_core::EnumTraits<morv_inference::schema::content_policy::ImageUnit> {
  using E = morv_inference::schema::content_policy::ImageUnit;
  static constexpr std::string_view name = "ImageUnit";
  static constexpr std::string_view description = "Enumeration for image constraint units.";
  static constexpr EnumEntry<E> entries[] = {
      {E::kPixels, "PIXELS", "pixels"},
      {E::kBytes, "BYTES", "bytes"},
  };
};

namespace morv_inference::schema::content_policy {

// Default configuration for image compression.
struct DefaultImageCompressionConfig {
  static constexpr double BYTE_RESIZE_SAFETY_FACTOR = 0.85;
  static constexpr int MAX_BYTE_RESIZE_ATTEMPTS = 5;
};

// The codec's table from a lower-case extension with its dot (".jpg") to the
// format name ("JPEG"); an image without a format name is encoded by it.
const std::map<std::string, std::string>& registered_image_extensions();

// One bound: an integer for both axes, or (width, height).
using ImageSize = std::pair<std::int64_t, std::int64_t>;
using ImageBound = std::variant<std::int64_t, ImageSize>;
using AxisBounds = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;

// (width, height) bounds print as "(900, 600)", dump as [900, 600] and have
// no single number.
template <>
struct BoundTraits<ImageBound> {
  static std::string text(const std::optional<ImageBound>& bound);
  static morv_core::Json json(const std::optional<ImageBound>& bound);
  static std::optional<std::int64_t> scalar(const std::optional<ImageBound>& bound);
};

// Constraint config for image content.
class ImageConstraint : public UnitConstraint<AttachmentPtr, ImageUnit, ImageBound> {
 public:
  struct Options {
    // Required.
    std::optional<ImageUnit> unit = std::nullopt;
    std::optional<ImageBound> max_size = std::nullopt;
    std::optional<ImageBound> min_size = std::nullopt;
    OnViolation on_violation = OnViolation::kTransform;
    TransformFunc transform_func = nullptr;
  };

  static std::shared_ptr<ImageConstraint> create(Options options);
  // "unit" is required; "max_size"/"min_size" are integers or two-element
  // arrays. Other keys are ignored.
  static std::shared_ptr<ImageConstraint> from_json(const morv_core::Json& data);

  std::string class_name() const override { return "ImageConstraint"; }
  // The record's JSON schema; it has no `transform_func`.
  static morv_core::Json json_schema();

  // Unset gives (None, None); n gives (n, n).
  static AxisBounds as_pair(const std::optional<ImageBound>& bound);
  // "400", "(900, 600)", "None".
  static std::string image_bound_text(const std::optional<ImageBound>& bound);
  // The minimum when the length is below it, else the maximum when above.
  static std::int64_t clamp_axis(std::int64_t length, std::optional<std::int64_t> min_bound,
                                 std::optional<std::int64_t> max_bound);
  // The size a pixel transform gives an image of `size`; `size` itself when
  // nothing needs to change.
  ImageSize pixel_target(ImageSize size) const;
  // (violates max, violates min) for one image size; strict per axis.
  std::pair<bool, bool> check_dimension_bounds(std::int64_t width, std::int64_t height) const;

 protected:
  explicit ImageConstraint(Options options);

  InitialCheck initial_check(const AttachmentPtr& item, LazyLoad& loaded) const override;
  void post_transformation_check(const AttachmentPtr& transformed) const override;
  void raise_violation(const std::string& size, bool violates_max) const override;
  std::any load(const AttachmentPtr& item) const override;
  MeasuredSize measure(const AttachmentPtr& item, LazyLoad& loaded) const override;
  AttachmentPtr default_transform(const AttachmentPtr& item, LazyLoad& loaded) const override;

 private:
  void validate_bounds() const;
};

}  // namespace morv_inference::schema::content_policy
