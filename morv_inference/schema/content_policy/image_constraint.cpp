/*
 * Fits an image attachment to limits on its sides or its byte length by decoding it, resizing it
 * and encoding it again in the format it came in. Bytes pass through a fixed chain: the signature
 * picks a coder, a header read gives the size, a size check follows, and then the pixels are read.
 * The result travels in a std::any behind LazyLoad, so the check and the transform work through
 * the same loader. Pixel mode overrides the checks of the base class, while byte mode hands them
 * back to it and supplies a length and a shrinking loop. Codec failures leave as OSError and bad
 * bounds as ValueError or ValidationError.
 */
#include "morv_inference/schema/content_policy/image_constraint.hpp"

#include <Magick++.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "morv_core/ascii.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema::content_policy {

namespace {

// Names the record in validation errors and in the JSON schema, so both report the same class.
constexpr std::string_view kRecord = "ImageConstraint";

// Outside images are bounded before their pixels are decoded: each side, the
// pixel count (a decompression bomb is small on the wire and huge in memory)
// and the codec's own memory.
constexpr std::size_t kMaxImageSide = 16384;
// 50 megapixels: the largest phone photos (8064x6048) decode; an 8192x8192
// frame (512 MiB of pixel cache at this codec's 16-bit depth) does not.
constexpr std::size_t kMaxImagePixels = 50'000'000;
// Applies to heap memory and to memory-mapped pixels alike. At 8 bytes a pixel, the largest
// accepted frame of 50,000,000 pixels takes 400,000,000 bytes and fits.
constexpr MagickCore::MagickSizeType kCodecMemoryBytes = 512ULL * 1024 * 1024;
// Pixels that fit neither in memory nor in a map spill to a disk file, up to this size.
constexpr MagickCore::MagickSizeType kCodecDiskBytes = 1024ULL * 1024 * 1024;

// What load() puts into the std::any and decoded() takes out again; the two must agree on this
// exact type.
struct DecodedImage {
  Magick::Image image;
  // The sniffed coder name, kept so that a transformed image is encoded in the format it arrived
  // in.
  std::string format;
};

// The process-wide codec set-up runs once, whichever thread decodes first.
void initialise_codec() {
  // Threads that arrive during the set-up wait for it to end. If the set-up throws, the flag stays
  // unset and the next caller tries again.
  static std::once_flag once;
  std::call_once(once, [] {
    // The library must be initialised before its other calls. The limits below are process-wide,
    // so they also bind other users of the library in this process.
    Magick::InitializeMagick(nullptr);
    // Headers up to twice the decodable side still read, so that their size
    // can be judged and named; the decode itself stops at kMaxImageSide.
    Magick::ResourceLimits::width(2 * kMaxImageSide);
    Magick::ResourceLimits::height(2 * kMaxImageSide);
    // Passing the area limit moves pixels out of memory instead of refusing the image, so
    // decode_image counts the pixels itself.
    Magick::ResourceLimits::area(kMaxImagePixels);
    Magick::ResourceLimits::memory(kCodecMemoryBytes);
    Magick::ResourceLimits::map(kCodecMemoryBytes);
    Magick::ResourceLimits::disk(kCodecDiskBytes);
    // Limits how many frames one image list may hold; both readers below ask for a single frame.
    Magick::ResourceLimits::listLength(16);
  });
}

// The allow-listed raster formats, told by their signature. Decoding is
// always forced to the coder named here, so no other coder (PostScript, SVG,
// MSL, text, ...) ever sees outside bytes.
std::optional<std::string> sniff_format(std::string_view data) {
  // The length is tested first because substr throws when its start lies past the end. Data that
  // is too short simply does not match: the WEBP test at offset 8 needs 12 bytes.
  auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return data.size() >= at + magic.size() && data.substr(at, magic.size()) == magic;
  };
  using namespace std::string_view_literals;
  if (starts("\x89PNG\r\n\x1a\n"sv))
    return "PNG";
  if (starts("\xff\xd8\xff"sv))
    return "JPEG";
  if (starts("GIF87a"sv) || starts("GIF89a"sv))
    return "GIF";
  if (starts("BM"sv))
    return "BMP";
  // RIFF is a container shared with WAV and others, so the form name at byte 8 must match too.
  // Bytes 4 to 7 hold a length and are not looked at.
  if (starts("RIFF"sv) && starts("WEBP"sv, 8))
    return "WEBP";
  // The sv suffix keeps the zero byte inside these signatures; as plain C strings they would end
  // at it, and "MM" alone would pass for a TIFF.
  if (starts("II*\0"sv) || starts("MM\0*"sv))
    return "TIFF";
  // read_header turns this into an OSError before the codec is given the bytes.
  return std::nullopt;
}

// Converts the codec's unsigned sides to the signed type of the bounds, so that later comparisons
// do not mix signedness.
ImageSize size_of(const Magick::Image& image) {
  return {static_cast<std::int64_t>(image.columns()), static_cast<std::int64_t>(image.rows())};
}

// Being noreturn lets the catch branches of encode_image end here without a return value.
[[noreturn]] void throw_codec_error(std::string_view action, const std::exception& error) {
  throw morv_core::OSError("cannot " + std::string(action) + " image: " + error.what());
}

// What the header says, read without decoding any pixel.
struct ImageHeader {
  std::string format;
  ImageSize size;
};

std::string size_text_of(ImageSize size) {
  return std::to_string(size.first) + "x" + std::to_string(size.second);
}

// The codec reports damage as a warning and hands back whatever it made of
// the file (0x0 for a cut PNG, grey rows for a cut JPEG), so a corrupt-image
// warning is a failure here. Other warnings (an odd colour profile) leave a
// whole image; the callers still check its size against the header.
template <class Step>
void run_codec(Step&& step) {
  // The handlers run from the most derived type to the base. A corrupt-image warning is also a
  // Warning, so swapping the first two would swallow it. Exceptions from outside the codec pass
  // through unchanged.
  try {
    step();
  } catch (const Magick::WarningCorruptImage& error) {
    throw_codec_error("decode", error);
  } catch (const Magick::Warning&) {
  } catch (const Magick::Exception& error) {
    throw_codec_error("decode", error);
  }
}

// Finds the coder and the size at little cost. initial_check uses it alone to refuse an image, and
// decode_image uses it as its first step.
ImageHeader read_header(const std::string& data) {
  initialise_codec();
  const auto format = sniff_format(data);
  if (!format) {
    throw morv_core::OSError(
        "cannot identify image file: only PNG, JPEG, WEBP, GIF, BMP and TIFF images are "
        "decoded");
  }
  Magick::Image header;
  run_codec([&] {
    // The Blob makes its own copy of the bytes, so the codec does not touch the attachment's data.
    Magick::Blob blob(data.data(), data.size());
    // Setting the coder before the read stops the library from choosing one by itself.
    header.magick(*format);
    header.subImage(0);
    header.subRange(1);
    header.ping(blob);
  });
  const ImageSize size = size_of(header);
  // A warning that run_codec let pass can leave an empty image. Refusing zero sides here also
  // protects pixel_target, which divides by both of them.
  if (size.first <= 0 || size.second <= 0) {
    throw morv_core::OSError("cannot decode image: its header gives no pixels");
  }
  return ImageHeader{*format, size};
}

// Reads the header, judges the size it gives and only then pays for the pixels. What it returns
// has positive sides equal to those in the header.
DecodedImage decode_image(const std::string& data) {
  const ImageHeader header = read_header(data);
  const auto [width, height] = header.size;
  // The sides are tested before the product, which therefore stays at or below 16384 x 16384 and
  // cannot overflow. A 16384x3051 image has 49,987,584 pixels and passes; one more row makes
  // 50,003,968 and is refused.
  if (static_cast<std::size_t>(width) > kMaxImageSide ||
      static_cast<std::size_t>(height) > kMaxImageSide ||
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) > kMaxImagePixels) {
    throw morv_core::OSError("cannot decode image: " + size_text_of(header.size) +
                             " is beyond the decodable size");
  }
  Magick::Image image;
  run_codec([&] {
    Magick::Blob blob(data.data(), data.size());
    image.magick(header.format);
    // Only the first frame of an animation or a multi-page file.
    image.subImage(0);
    image.subRange(1);
    image.read(blob);
  });
  // Catches a read that ended with a tolerated warning but gave a frame of another size, so later
  // steps can rely on the header's numbers.
  if (size_of(image) != header.size) {
    throw morv_core::OSError("cannot decode image: the header gives " + size_text_of(header.size) +
                             " but the pixels decode to " + size_text_of(size_of(image)));
  }
  // Resizing and encoding a whole image keep going past mere warnings.
  image.quiet(true);
  return DecodedImage{std::move(image), header.format};
}

// Casting to a reference avoids copying the image. A loader holding another type would raise
// std::bad_any_cast.
const DecodedImage& decoded(LazyLoad& loaded) {
  return std::any_cast<const DecodedImage&>(loaded.get());
}

// Works on a copy, so the decoded image stays usable for other calls. Copies share their pixels
// until one of them is changed, so the copy itself is cheap.
Magick::Image resized(const Magick::Image& image, ImageSize size) {
  Magick::Image copy = image;
  try {
    // Both sides must be at least 1, or the casts and the geometry make no sense. pixel_target and
    // resize_bytes keep to that with their floor of 1 and with bounds already checked as positive.
    Magick::Geometry geometry(static_cast<std::size_t>(size.first),
                              static_cast<std::size_t>(size.second));
    // Without this flag, an 800x600 image asked to become 900x300 would keep its 4:3 shape and
    // come out as 400x300.
    geometry.aspect(true);  // exactly this size, even when the ratio changes
    // The filter is a setting of the image that resize reads, so it has to be set first.
    copy.filterType(Magick::LanczosFilter);
    copy.resize(geometry);
  } catch (const Magick::Exception& error) {
    throw_codec_error("resize", error);
  }
  return copy;
}

// Takes the image by value because choosing the output coder changes it; the caller's image keeps
// its own.
std::string write_blob(Magick::Image image, const std::string& format) {
  Magick::Blob blob;
  image.magick(format);
  image.write(&blob);
  // Built from pointer and length, as encoded images contain zero bytes that would end a C string.
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

// Encodes in `format`; a format that cannot hold the image's pixel mode gets
// the image converted to RGB first.
std::string encode_image(const Magick::Image& image, const std::string& format) {
  try {
    // The image is first tried as it is. Only a codec Error leads to the RGB attempt; other codec
    // exceptions go to the last handler and fail at once.
    return write_blob(image, format);
  } catch (const Magick::Error&) {
    Magick::Image rgb = image;
    // This inner try is needed because a throw inside one handler is not caught by the handlers
    // beside it.
    try {
      // Dropping the alpha channel loses transparency, which is why this happens only after the
      // plain attempt has failed.
      rgb.matte(false);
      rgb.type(Magick::TrueColorType);
      return write_blob(std::move(rgb), format);
    } catch (const Magick::Exception& error) {
      throw_codec_error("encode", error);
    }
  } catch (const Magick::Exception& error) {
    throw_codec_error("encode", error);
  }
}

// Encodes, measures and shrinks until the result fits. The encoded length roughly follows the
// pixel count, so each side is scaled by the square root of the wanted ratio. For 1,000,000 bytes,
// a target of 200,000 and a 4000x3000 image, the ratio is 0.17, the scale about 0.412 and the next
// size 1649x1236.
std::string resize_bytes(const Magick::Image& decoded_image, const std::string& format,
                         std::int64_t target_size) {
  Magick::Image image = decoded_image;
  // The unscaled image is encoded first, since encoding it again may already be enough.
  std::string encoded = encode_image(image, format);
  for (int attempt = 0; attempt < DefaultImageCompressionConfig::MAX_BYTE_RESIZE_ATTEMPTS;
       ++attempt) {
    if (static_cast<std::int64_t>(encoded.size()) <= target_size)
      return encoded;
    // The encoding is larger than the target here, so the ratio is below 0.85 and the scale below
    // 0.922: a pass cannot enlarge the image.
    const double scale = std::pow(static_cast<double>(target_size) *
                                      DefaultImageCompressionConfig::BYTE_RESIZE_SAFETY_FACTOR /
                                      static_cast<double>(encoded.size()),
                                  0.5);
    const auto [width, height] = size_of(image);
    const ImageSize next{
        std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(width) * scale)),
        std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(height) * scale))};
    // With a scale below 0.922, a side of 2 or more gets shorter, so this holds only for a 1x1
    // image, where further passes would change nothing.
    if (next == ImageSize{width, height})
      return encoded;
    // Shrinks the previous result, not the original, because the scale was worked out from that
    // result's size and length.
    image = resized(image, next);
    encoded = encode_image(image, format);
  }
  // Reached after the last permitted resize. The encoding is returned whatever its length, so
  // being returned from here does not prove that it fits.
  return encoded;
}

// decode_image fills in a format, so the sniffed content decides. The extension counts only for an
// empty format, with PNG as the last resort.
std::string image_format_for(const DecodedImage& image, const attachment::Attachment& item) {
  if (!image.format.empty())
    return image.format;
  const auto& table = registered_image_extensions();
  // The table's keys are lower case and start with a dot: an extension of "JPG" is looked up as
  // ".jpg" and gives "JPEG".
  const auto found = table.find("." + morv_core::ascii_lower(item.extension));
  return found != table.end() ? found->second : "PNG";
}

// The attachment is shared through a pointer, so it is copied and only the copy gets new data;
// other holders still see the original.
AttachmentPtr with_data(const AttachmentPtr& item, std::string data) {
  auto copy = std::make_shared<attachment::Attachment>(*item);
  copy->data = std::move(data);
  return copy;
}

// An unset bound passes. A single number is checked as both axes, and (400, 0) fails on its second
// value. Later divisions, casts and byte targets rely on bounds of at least 1.
void check_positive(const std::optional<ImageBound>& bound) {
  if (!bound)
    return;
  const auto [first, second] = ImageConstraint::as_pair(bound);
  for (const auto value : {first, second}) {
    if (value && *value < 1) {
      throw morv_core::ValueError("Expected a positive int, got " + std::to_string(*value) + ".");
    }
  }
}

// A missing key and an explicit null both mean no bound. Only the shape is judged here: -5 is
// accepted and then refused by check_positive inside create, while 400.5 or a three-element array
// is refused at once.
std::optional<ImageBound> image_bound_from_json(const morv_core::Json& data, std::string_view key) {
  const auto found = data.find(std::string(key));
  if (found == data.end() || found->is_null())
    return std::nullopt;
  if (found->is_number_integer())
    return ImageBound(found->get<std::int64_t>());
  if (found->is_array() && found->size() == 2 && (*found)[0].is_number_integer() &&
      (*found)[1].is_number_integer()) {
    return ImageBound(ImageSize{(*found)[0].get<std::int64_t>(), (*found)[1].get<std::int64_t>()});
  }
  throw ValidationError(kRecord, key, "input should be an integer or a (width, height) pair");
}

}  // namespace

std::string BoundTraits<ImageBound>::text(const std::optional<ImageBound>& bound) {
  if (!bound)
    return "None";
  if (const auto* single = std::get_if<std::int64_t>(&*bound))
    return std::to_string(*single);
  const auto& pair = std::get<ImageSize>(*bound);
  return "(" + std::to_string(pair.first) + ", " + std::to_string(pair.second) + ")";
}

morv_core::Json BoundTraits<ImageBound>::json(const std::optional<ImageBound>& bound) {
  if (!bound)
    return nullptr;
  if (const auto* single = std::get_if<std::int64_t>(&*bound))
    return *single;
  const auto& pair = std::get<ImageSize>(*bound);
  return morv_core::Json::array({pair.first, pair.second});
}

// A pair gives nullopt just as an unset bound does. validate_bounds therefore refuses pairs in
// byte mode, where this number is the limit in use.
std::optional<std::int64_t> BoundTraits<ImageBound>::scalar(
    const std::optional<ImageBound>& bound) {
  if (!bound)
    return std::nullopt;
  if (const auto* single = std::get_if<std::int64_t>(&*bound))
    return *single;
  return std::nullopt;
}

// Built on first use and kept until the program ends, so the reference stays valid. Its values are
// the same six names that sniff_format returns.
const std::map<std::string, std::string>& registered_image_extensions() {
  static const std::map<std::string, std::string> table = {
      {".bmp", "BMP"}, {".gif", "GIF"},  {".jpe", "JPEG"},  {".jpeg", "JPEG"}, {".jpg", "JPEG"},
      {".png", "PNG"}, {".tif", "TIFF"}, {".tiff", "TIFF"}, {".webp", "WEBP"},
  };
  return table;
}

// create refuses an unset unit before it gets here, so the fallback does not decide the unit of a
// constraint made through it.
ImageConstraint::ImageConstraint(Options options)
    : UnitConstraint(options.unit.value_or(ImageUnit::kPixels), options) {}

std::shared_ptr<ImageConstraint> ImageConstraint::create(Options options) {
  if (!options.unit) {
    throw ValidationError(kRecord, "unit", "field required");
  }
  // The constructor is protected, which std::make_shared cannot reach, hence the plain new.
  std::shared_ptr<ImageConstraint> constraint(new ImageConstraint(std::move(options)));
  // The checks read the finished object's members, so they follow construction; if one throws, the
  // shared pointer frees the object.
  constraint->validate_bounds();
  return constraint;
}

std::shared_ptr<ImageConstraint> ImageConstraint::from_json(const morv_core::Json& data) {
  if (!data.is_object()) {
    throw ValidationError(kRecord, "input should be a valid dictionary");
  }
  const auto unit = data.find("unit");
  if (unit == data.end()) {
    throw ValidationError(kRecord, "unit", "field required");
  }
  // A unit that is not a string ends up as nullopt as well and gets the same error as an unknown
  // name.
  const auto parsed = unit->is_string()
                          ? morv_core::try_parse_enum<ImageUnit>(unit->get<std::string>())
                          : std::nullopt;
  if (!parsed) {
    throw ValidationError(kRecord, "unit", "input should be 'pixels' or 'bytes'");
  }
  Options options;
  options.unit = *parsed;
  options.max_size = image_bound_from_json(data, "max_size");
  options.min_size = image_bound_from_json(data, "min_size");
  options.on_violation = on_violation_from_json(data, kRecord);
  // Going through create puts JSON input under the same bound checks as options built in code.
  return create(std::move(options));
}

// Checks run from general to specific: a bound exists, its values are positive, its shape suits
// the unit, and then minimum and maximum are compared. The later steps rely on the earlier ones.
void ImageConstraint::validate_bounds() const {
  if (!max_size && !min_size)
    constraint_detail::throw_missing_bounds();
  check_positive(min_size);
  check_positive(max_size);
  if (unit == ImageUnit::kBytes) {
    auto is_pair = [](const std::optional<ImageBound>& bound) {
      return bound && std::holds_alternative<ImageSize>(*bound);
    };
    // Must come before the scalars are read, because a pair would read as no bound and silently
    // drop the limit.
    if (is_pair(min_size) || is_pair(max_size)) {
      throw morv_core::ValueError("`min_size`/`max_size` must be a single int when `unit=BYTES`.");
    }
    validate_axis_bounds(scalar_min_size(), scalar_max_size());
    return;
  }
  // Splitting both bounds allows mixed forms: a minimum of (100, 200) with a maximum of 400 is
  // checked as 100 to 400 for width and 200 to 400 for height.
  const auto [min_width, min_height] = as_pair(min_size);
  const auto [max_width, max_height] = as_pair(max_size);
  validate_axis_bounds(min_width, max_width, "width");
  validate_axis_bounds(min_height, max_height, "height");
}

morv_core::Json ImageConstraint::json_schema() {
  const morv_core::Json integer = {{"type", "integer"}};
  // Equal minItems and maxItems describe the exact two-integer array that image_bound_from_json
  // accepts.
  const morv_core::Json pair = {
      {"maxItems", 2}, {"minItems", 2}, {"prefixItems", {integer, integer}}, {"type", "array"}};
  return constraint_json_schema(kRecord, "Constraint config for image content.",
                                {{"anyOf", {integer, pair}}},
                                {{"unit", enum_json_schema<ImageUnit>()}}, {"unit"});
}

AxisBounds ImageConstraint::as_pair(const std::optional<ImageBound>& bound) {
  if (!bound)
    return {std::nullopt, std::nullopt};
  if (const auto* single = std::get_if<std::int64_t>(&*bound))
    return {*single, *single};
  const auto& pair = std::get<ImageSize>(*bound);
  return {pair.first, pair.second};
}

std::string ImageConstraint::image_bound_text(const std::optional<ImageBound>& bound) {
  return BoundTraits<ImageBound>::text(bound);
}

std::int64_t ImageConstraint::clamp_axis(std::int64_t length, std::optional<std::int64_t> min_bound,
                                         std::optional<std::int64_t> max_bound) {
  if (min_bound && length < *min_bound)
    return *min_bound;
  if (max_bound && length > *max_bound)
    return *max_bound;
  return length;
}

// Works out one factor that lifts both sides to their minimum and one that brings both under their
// maximum. One factor alone keeps the aspect ratio: 800x600 with a maximum of 400 gives 0.5 and
// 400x300, and 200x100 with a minimum of 400 gives 4 and 800x400.
ImageSize ImageConstraint::pixel_target(ImageSize size) const {
  const auto [width, height] = size;
  const auto [min_width, min_height] = as_pair(min_size);
  const auto [max_width, max_height] = as_pair(max_size);
  const double w = static_cast<double>(width);
  const double h = static_cast<double>(height);
  // Starting at 1.0 means that bounds already met leave the factor unchanged.
  double scale_up = 1.0;
  if (min_width)
    scale_up = std::max(scale_up, static_cast<double>(*min_width) / w);
  if (min_height)
    scale_up = std::max(scale_up, static_cast<double>(*min_height) / h);
  double scale_down = 1.0;
  if (max_width)
    scale_down = std::min(scale_down, static_cast<double>(*max_width) / w);
  if (max_height)
    scale_down = std::min(scale_down, static_cast<double>(*max_height) / h);
  // Fractions are cut off, and the floor of 1 saves very thin images: 10000x5 scaled by 0.04 would
  // otherwise be 400x0.
  auto scaled = [&](double scale) {
    return ImageSize{std::max<std::int64_t>(1, static_cast<std::int64_t>(w * scale)),
                     std::max<std::int64_t>(1, static_cast<std::int64_t>(h * scale))};
  };
  // One side is too short while the other is too long, so no single factor serves both and each
  // axis is clamped alone, changing the ratio. With a minimum of 200 and a maximum of 500,
  // 1000x100 becomes 500x200.
  if (scale_up > 1.0 && scale_down < 1.0) {
    return {clamp_axis(width, min_width, max_width), clamp_axis(height, min_height, max_height)};
  }
  if (scale_up > 1.0)
    return scaled(scale_up);
  if (scale_down < 1.0)
    return scaled(scale_down);
  return size;
}

std::pair<bool, bool> ImageConstraint::check_dimension_bounds(std::int64_t width,
                                                              std::int64_t height) const {
  const auto [min_width, min_height] = as_pair(min_size);
  const auto [max_width, max_height] = as_pair(max_size);
  // Both results can be true at once: 1000x100 breaks a maximum of 500 by its width and a minimum
  // of 200 by its height.
  const bool violates_max =
      (max_width && width > *max_width) || (max_height && height > *max_height);
  const bool violates_min =
      (min_width && width < *min_width) || (min_height && height < *min_height);
  return {violates_max, violates_min};
}

ImageConstraint::InitialCheck ImageConstraint::initial_check(const AttachmentPtr& item,
                                                             LazyLoad& loaded) const {
  // Byte mode uses the base check, as a byte length can be had without reading the image.
  if (unit != ImageUnit::kPixels)
    return BaseConstraint::initial_check(item, loaded);
  // The header alone is enough to refuse; anything that lets the image
  // through, or repairs it, needs all of its pixels to decode.
  const auto [width, height] = read_header(item->data).size;
  const auto [violates_max, violates_min] = check_dimension_bounds(width, height);
  InitialCheck check{violates_max, violates_min, size_text_of({width, height})};
  // Refuses on the header alone, so a raising constraint spends no time or memory on pixels.
  if ((violates_max || violates_min) && on_violation == OnViolation::kRaise)
    return check;
  // Called for its exception, not its value: a damaged image fails here even when its size is
  // within bounds.
  decoded(loaded);
  return check;
}

void ImageConstraint::post_transformation_check(const AttachmentPtr& transformed) const {
  if (unit != ImageUnit::kPixels) {
    BaseConstraint::post_transformation_check(transformed);
    return;
  }
  // The new bytes are decoded afresh, without the loader, so the check sees what was really
  // written and not the size that was asked for.
  const auto image = std::any_cast<DecodedImage>(load(transformed));
  const auto [width, height] = size_of(image.image);
  const auto [violates_max, violates_min] = check_dimension_bounds(width, height);
  if (violates_max || violates_min) {
    constraint_detail::throw_still_outside(std::to_string(width) + "x" + std::to_string(height),
                                           unit_text(), min_size_text(), max_size_text());
  }
}

void ImageConstraint::raise_violation(const std::string& size, bool violates_max) const {
  if (unit != ImageUnit::kPixels) {
    BaseConstraint::raise_violation(size, violates_max);
    return;
  }
  // Names both bounds because one image can break both; violates_max is therefore not used in this
  // branch.
  throw morv_core::ValueError(
      "Content violates " + class_name() + " constraint: min_size=" + min_size_text() +
      ", max_size=" + max_size_text() + " (" + unit_text() + "), actual size=" + size + ".");
}

std::any ImageConstraint::load(const AttachmentPtr& item) const {
  return decode_image(item->data);
}

// The length needs no decoding, so the loader is ignored. The pixel check above does not call this
// method.
MeasuredSize ImageConstraint::measure(const AttachmentPtr& item, LazyLoad& /*loaded*/) const {
  return static_cast<std::int64_t>(item->data.size());
}

AttachmentPtr ImageConstraint::default_transform(const AttachmentPtr& item,
                                                 LazyLoad& loaded) const {
  const DecodedImage& image = decoded(loaded);
  const std::string format = image_format_for(image, *item);
  if (unit == ImageUnit::kPixels) {
    const ImageSize current = size_of(image.image);
    const ImageSize target = pixel_target(current);
    // Handing back the same pointer keeps the original bytes and avoids a needless, possibly
    // lossy, second encoding.
    if (target == current)
      return item;
    return with_data(item, encode_image(resized(image.image, target), format));
  }
  const auto target_bytes = scalar_max_size();
  // With only a minimum there is nothing to shrink towards, so the item goes back as it came.
  if (!target_bytes)
    return item;
  return with_data(item, resize_bytes(image.image, format, *target_bytes));
}

}  // namespace morv_inference::schema::content_policy
