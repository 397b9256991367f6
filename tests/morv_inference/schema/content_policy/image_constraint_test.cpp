/*
 * Checks how bounds on an image, in pixels or in bytes, are validated, how a new size is computed
 * from them, and how an image that breaks them is resized or refused. Test images are generated in
 * memory and passed to enforce; a result is measured again after the transform, so one that still
 * misses a bound raises an error. Byte bounds are judged by length alone, while pixel bounds read
 * the image itself. The tests thus separate ValueError, for a broken bound, from OSError, for data
 * that cannot or may not be decoded.
 */
#include "morv_inference/schema/content_policy/image_constraint.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/morv_inference/schema/content_policy/test_media.hpp"
#include "tests/support/error_message.hpp"

namespace cp = morv_inference::schema::content_policy;
using content_policy_test::attachment;
using content_policy_test::is_png;
using content_policy_test::make_png;
using content_policy_test::png_size;
using cp::ImageSize;
using cp::ImageUnit;
using cp::OnViolation;

namespace {

// A bound is either one integer, which applies to both sides, or a width and height pair.
std::shared_ptr<cp::ImageConstraint> pixels(std::optional<cp::ImageBound> max_size,
                                            std::optional<cp::ImageBound> min_size = std::nullopt,
                                            OnViolation on_violation = OnViolation::kTransform) {
  return cp::ImageConstraint::create({.unit = ImageUnit::kPixels,
                                      .max_size = max_size,
                                      .min_size = min_size,
                                      .on_violation = on_violation});
}

// An absent bound stays absent here. Turning it into zero would be refused as not positive.
std::shared_ptr<cp::ImageConstraint> bytes(std::optional<std::int64_t> max_size,
                                           std::optional<std::int64_t> min_size = std::nullopt) {
  std::optional<cp::ImageBound> max_bound, min_bound;
  if (max_size)
    max_bound = *max_size;
  if (min_size)
    min_bound = *min_size;
  return cp::ImageConstraint::create(
      {.unit = ImageUnit::kBytes, .max_size = max_bound, .min_size = min_bound});
}

morv_inference::schema::AttachmentPtr png(std::uint32_t width, std::uint32_t height,
                                          bool noise = false) {
  return attachment(make_png(width, height, noise), "photo.png", "image/png", "png");
}

}  // namespace

// When several things are wrong, the order of the checks decides the message: the minimum is
// checked for sign before the maximum, so -5 is named and not -1, and signs are checked before
// shape, so a 0x5 byte bound complains about the 0. In the last row the single minimum of 500
// stands for both sides; it fits the width of 600 but not the height of 400.
TEST(ImageConstraintTest, BoundsAreValidated) {
  struct Case {
    cp::ImageConstraint::Options options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{.unit = ImageUnit::kPixels}, "At least one of `max_size` or `min_size` must be set."},
      {{.unit = ImageUnit::kPixels, .min_size = std::int64_t{0}},
       "Expected a positive int, got 0."},
      {{.unit = ImageUnit::kPixels, .max_size = ImageSize{800, -1}},
       "Expected a positive int, got -1."},
      {{.unit = ImageUnit::kPixels, .max_size = ImageSize{800, -1}, .min_size = std::int64_t{-5}},
       "Expected a positive int, got -5."},
      {{.unit = ImageUnit::kBytes, .max_size = ImageSize{0, 5}}, "Expected a positive int, got 0."},
      {{.unit = ImageUnit::kBytes, .max_size = ImageSize{800, 600}},
       "`min_size`/`max_size` must be a single int when `unit=BYTES`."},
      {{.unit = ImageUnit::kBytes, .max_size = std::int64_t{500}, .min_size = std::int64_t{1000}},
       "min_size (1000) cannot be greater than max_size (500)."},
      {{.unit = ImageUnit::kPixels,
        .max_size = ImageSize{200, 400},
        .min_size = ImageSize{300, 100}},
       "min_size width (300) cannot be greater than max_size width (200)."},
      {{.unit = ImageUnit::kPixels, .max_size = ImageSize{600, 400}, .min_size = std::int64_t{500}},
       "min_size height (500) cannot be greater than max_size height (400)."},
  };
  for (const auto& [options, message] : cases) {
    EXPECT_EQ(morv_test::value_error_of([&] { cp::ImageConstraint::create(options); }), message);
  }
  // The unit must be given even when the bound is valid, both in code and in JSON.
  EXPECT_THROW(cp::ImageConstraint::create({.max_size = std::int64_t{5}}), morv_core::ValueError);
  EXPECT_THROW(cp::ImageConstraint::from_json({{"max_size", 5}}), morv_core::ValueError);
  // A two-element array is read as width and height. It prints in parentheses, as in the error
  // messages, but dumps as an array again.
  auto parsed = cp::ImageConstraint::from_json({{"unit", "pixels"}, {"max_size", {900, 600}}});
  EXPECT_EQ(parsed->max_size_text(), "(900, 600)");
  EXPECT_EQ(parsed->to_json().dump(),
            R"({"max_size":[900,600],"min_size":null,"on_violation":"transform","unit":"pixels"})");
}

TEST(ImageConstraintTest, PixelTargets) {
  struct Case {
    std::shared_ptr<cp::ImageConstraint> constraint;
    ImageSize size;
    ImageSize expected;
  };
  // One broken side scales both by the same factor: for a maximum of 400, 800x600 is halved, and
  // for a minimum of 200, 100x50 grows fourfold because its shorter side must reach it. When
  // 100x900 is too narrow and too tall at once, each side goes to its own bound, 200x600, and the
  // proportions are lost. Fractions are dropped, so 100 / 3 gives 33.
  const std::vector<Case> cases = {
      {pixels(std::int64_t{400}), {800, 600}, {400, 300}},
      {pixels(std::int64_t{400}), {400, 300}, {400, 300}},
      {pixels(std::nullopt, std::int64_t{200}), {100, 50}, {400, 200}},
      {pixels(ImageSize{900, 600}, ImageSize{200, 1}), {100, 900}, {200, 600}},
      {pixels(ImageSize{900, 600}, ImageSize{200, 1}), {100, 400}, {200, 800}},
      {pixels(ImageSize{300, 900}, ImageSize{1, 50}), {900, 100}, {300, 33}},
      // 7 * (61 / 7) is 60.99999999999999 in double precision.
      {pixels(std::nullopt, std::int64_t{61}), {7, 7}, {60, 60}},
  };
  for (const auto& [constraint, size, expected] : cases) {
    EXPECT_EQ(constraint->pixel_target(size), expected)
        << size.first << "x" << size.second << " -> " << expected.first << "x" << expected.second;
  }
}

TEST(ImageConstraintTest, WithinBoundsIsTheSameAttachment) {
  auto item = png(400, 300);
  // The longer side equals the bound exactly, and limits are inclusive. Getting the same pointer
  // also shows that no re-encoding took place.
  EXPECT_EQ(pixels(std::int64_t{400})->enforce(item), item);
  EXPECT_EQ(bytes(static_cast<std::int64_t>(item->data.size()))->enforce(item), item);
}

TEST(ImageConstraintTest, ResizesWithLanczosAndKeepsTheRecord) {
  auto item = png(800, 600);
  auto resized = pixels(std::int64_t{400})->enforce(item);
  // Guards the checks below, which would partly hold for an untouched image as well.
  ASSERT_NE(resized, item);
  EXPECT_TRUE(is_png(resized->data));
  EXPECT_EQ(png_size(resized->data), (std::pair<std::uint32_t, std::uint32_t>{400, 300}));
  EXPECT_EQ(resized->filename, "photo.png");
  EXPECT_EQ(resized->mime_type, "image/png");
  EXPECT_EQ(resized->extension, "png");
  EXPECT_EQ(resized->metadata, item->metadata);
  // The source is shared with the caller, so the resize must leave its data alone.
  EXPECT_EQ(png_size(item->data), (std::pair<std::uint32_t, std::uint32_t>{800, 600}));

  // Here both sides break their bounds, so the image is distorted to fit instead of scaled evenly.
  auto stretched = pixels(ImageSize{900, 600}, ImageSize{200, 1})->enforce(png(100, 900));
  EXPECT_EQ(png_size(stretched->data), (std::pair<std::uint32_t, std::uint32_t>{200, 600}));
}

// The sizes are those computed in the pixel target test. Scaling 100x400 by 2 to reach the minimum
// width pushes the height to 800, past 600. Such a result is reported as an error; no second
// resize is tried.
TEST(ImageConstraintTest, PixelTransformsThatMissTheOtherAxisFailTheReCheck) {
  struct Case {
    std::shared_ptr<cp::ImageConstraint> constraint;
    std::uint32_t width, height;
    std::string message;
  };
  const std::vector<Case> cases = {
      {pixels(ImageSize{900, 600}, ImageSize{200, 1}), 100, 400,
       "Size is now 200x800 (pixels), still outside [min_size=(200, 1), max_size=(900, 600)]."},
      {pixels(ImageSize{300, 900}, ImageSize{1, 50}), 900, 100,
       "Size is now 300x33 (pixels), still outside [min_size=(1, 50), max_size=(300, 900)]."},
      {pixels(std::nullopt, std::int64_t{61}), 7, 7,
       "Size is now 60x60 (pixels), still outside [min_size=61, max_size=None]."},
  };
  for (const auto& [constraint, width, height, message] : cases) {
    EXPECT_EQ(morv_test::value_error_of([&] { constraint->enforce(png(width, height)); }), message);
  }
}

TEST(ImageConstraintTest, RaisingPixelConstraintNamesBothBounds) {
  // A pixel violation lists the minimum and the maximum, with None for one that is unset. The byte
  // message names just the bound that was set.
  EXPECT_EQ(morv_test::value_error_of([] {
              pixels(std::int64_t{400}, std::nullopt, OnViolation::kRaise)->enforce(png(800, 600));
            }),
            "Content violates ImageConstraint constraint: min_size=None, max_size=400 (pixels), "
            "actual size=800x600.");
  EXPECT_EQ(
      morv_test::value_error_of([] {
        pixels(ImageSize{900, 600}, ImageSize{200, 1}, OnViolation::kRaise)->enforce(png(100, 900));
      }),
      "Content violates ImageConstraint constraint: min_size=(200, 1), max_size=(900, 600) "
      "(pixels), actual size=100x900.");
}

TEST(ImageConstraintTest, ByteBoundsNeedNoDecodeUntilATransform) {
  auto not_an_image = attachment("0123456789", "x.png", "image/png", "png");
  // Ten bytes are within 100, so content that is no image passes unexamined.
  EXPECT_EQ(bytes(100)->enforce(not_an_image), not_an_image);
  // Nothing grows an image towards a byte minimum: the re-check reports it.
  auto small = png(2, 2);
  // The encoded size depends on the encoder, so it is read from the data and not written into the
  // expected text.
  const auto small_size = std::to_string(small->data.size());
  EXPECT_EQ(
      morv_test::value_error_of([&] { bytes(std::nullopt, 10'000)->enforce(small); }),
      "Size is now " + small_size + " (bytes), still outside [min_size=10000, max_size=None].");
  // The limit is broken and the default transform has to decode the image to shrink it, which is
  // where the bad content shows.
  EXPECT_THROW(bytes(5)->enforce(not_an_image), morv_core::OSError);
  EXPECT_THROW(pixels(std::int64_t{5})->enforce(not_an_image), morv_core::OSError);
  auto raising = cp::ImageConstraint::create({.unit = ImageUnit::kBytes,
                                              .max_size = std::int64_t{5},
                                              .on_violation = OnViolation::kRaise});
  // Raising needs no pixels, so the outcome is a violation and not a decode error.
  EXPECT_EQ(morv_test::value_error_of([&] { raising->enforce(not_an_image); }),
            "Content violates ImageConstraint constraint: max_size=5 (bytes), actual size=10.");
}

TEST(ImageConstraintTest, ByteDownscalingAimsAtEightyFivePercent) {
  // Start from the codec's own encoding, so that re-encoding at full size
  // gives the same byte count.
  auto source = pixels(std::int64_t{800})->enforce(png(1600, 1200, true));
  ASSERT_EQ(png_size(source->data), (std::pair<std::uint32_t, std::uint32_t>{800, 600}));
  const auto target = static_cast<std::int64_t>(source->data.size() / 4);
  // Four times the target: scale sqrt(0.85 / 4), about 0.461.
  auto shrunk = bytes(target)->enforce(source);
  EXPECT_LE(static_cast<std::int64_t>(shrunk->data.size()), target);
  // The factor is the square root because size follows area. 800 * 0.461 is about 368.8 and 600 *
  // 0.461 about 276.6; both are cut down to whole pixels.
  EXPECT_EQ(png_size(shrunk->data), (std::pair<std::uint32_t, std::uint32_t>{368, 276}));
  EXPECT_EQ(shrunk->filename, source->filename);
}

TEST(ImageConstraintTest, TinyImageThatCannotShrinkFailsTheReCheck) {
  // One pixel is the smallest size there is, so the result stays over 10 bytes.
  const std::string message = morv_test::value_error_of([] { bytes(10)->enforce(png(1, 1)); });
  // The actual byte count depends on the encoder, so only the text on either side of it is
  // checked. Searching backwards from position 0 tests for a prefix.
  EXPECT_EQ(message.rfind("Size is now ", 0), 0u) << message;
  EXPECT_NE(message.find("(bytes), still outside [min_size=None, max_size=10]."), std::string::npos)
      << message;
}

TEST(ImageConstraintTest, CallersTransformIsReCheckedByDecodingIt) {
  auto constraint = cp::ImageConstraint::create(
      {.unit = ImageUnit::kPixels,
       .max_size = std::int64_t{100},
       .transform_func = [](const morv_inference::schema::AttachmentPtr& item) {
         // The returned image is 120 wide against a maximum of 100. A caller's transform gets the
         // same second measurement as the default one.
         return attachment(make_png(120, 80), item->filename, item->mime_type, item->extension);
       }});
  EXPECT_EQ(morv_test::value_error_of([&] { constraint->enforce(png(300, 200)); }),
            "Size is now 120x80 (pixels), still outside [min_size=None, max_size=100].");
}

TEST(ImageConstraintTest, OnlyAllowListedRasterFormatsAreDecoded) {
  // These are PostScript, SVG and two script-like image formats, which are interpreted instead of
  // holding plain pixels. All carry a PNG name and type, so the refusal has to come from looking
  // at the data.
  const std::vector<std::string> refused = {
      "%!PS-Adobe-3.0\n0 0 moveto showpage\n",
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>",
      "<?xml version=\"1.0\"?><image><read filename=\"/etc/passwd\"/></image>",
      "push graphic-context\nviewbox 0 0 10 10\npop graphic-context\n",
  };
  for (const auto& data : refused) {
    auto item = attachment(data, "x.png", "image/png", "png");
    EXPECT_THROW(pixels(std::int64_t{5})->enforce(item), morv_core::OSError) << data;
  }
  // Small on the wire, too large to decode.
  auto bomb =
      attachment(content_policy_test::make_blank_png(10000, 6000), "wide.png", "image/png", "png");
  // The exception type alone would not tell a size refusal from damaged data, so the message is
  // checked too. At 10000x6000 the image has 60 million pixels.
  try {
    pixels(std::int64_t{5})->enforce(bomb);
    FAIL() << "decoded an image beyond the size limit";
  } catch (const morv_core::OSError& error) {
    EXPECT_NE(std::string(error.what()).find("beyond the decodable size"), std::string::npos)
        << error.what();
  }
}

TEST(ImageConstraintTest, ImagesThatDoNotDecodeAreNeverPassed) {
  // Cut inside the pixel data: the header still says 400x300.
  std::string cut = make_png(400, 300, true);
  // Half of the file remains, enough for a reader to report a size but not to produce all rows.
  cut.resize(cut.size() / 2);
  // The pixel data is all there but the header's chunk is damaged.
  std::string bad_header = make_png(40, 30);
  // In a PNG, 8 signature bytes, 8 bytes of chunk length and type and 13 bytes of header data come
  // first, so index 29 is the first checksum byte. The stated size stays intact but no longer
  // matches its checksum.
  bad_header[29] ^= 0x5a;
  std::vector<std::string> damaged = {cut, bad_header};
  // A cut JPEG decodes to grey rows under a warning.
  std::string jpeg =
      content_policy_test::ffmpeg_lavfi("testsrc=s=400x300", {"-frames:v", "1"}, "jpg");
  // An empty result means no JPEG could be made here, and the test goes on with the PNG cases
  // alone.
  if (!jpeg.empty()) {
    ASSERT_EQ(jpeg.rfind("\xff\xd8\xff", 0), 0u);
    damaged.push_back(jpeg.substr(0, jpeg.size() * 2 / 3));
  }
  for (const auto& data : damaged) {
    auto item = attachment(data, "photo.png", "image/png", "png");
    for (auto on_violation : {OnViolation::kTransform, OnViolation::kRaise}) {
      // The bound of 5 is broken by each sample and 5000 by none. The larger one shows that an
      // image within its bounds is still decoded before it is returned.
      for (const auto& bound : {std::int64_t{5}, std::int64_t{5000}}) {
        auto constraint = pixels(bound, std::nullopt, on_violation);
        // A readable header that breaks a raising bound is refused as a
        // violation; every other path needs the pixels and fails on them.
        if (data != bad_header && bound == 5 && on_violation == OnViolation::kRaise) {
          // The header is enough to know that the bound is broken, so the violation is reported
          // before the damaged pixels are needed. The sample with the bad checksum is left out
          // because its header cannot be read.
          EXPECT_THROW(constraint->enforce(item), morv_core::ValueError);
        } else {
          EXPECT_THROW(constraint->enforce(item), morv_core::OSError)
              << data.size() << " bytes, bound " << bound;
        }
      }
    }
  }
}

TEST(ImageConstraintTest, HugeImagesAreJudgedByTheirHeader) {
  auto huge =
      attachment(content_policy_test::make_blank_png(8192, 8192), "huge.png", "image/png", "png");
  // Confirms that the file itself is small, so the refusal below is about the decoded size of 67
  // 108 864 pixels.
  ASSERT_LT(huge->data.size(), 1'000'000u);
  EXPECT_EQ(morv_test::value_error_of([&] {
              // Raising compares the size in the header with the bound, so it works even for an
              // image too large to decode.
              pixels(std::int64_t{400}, std::nullopt, OnViolation::kRaise)->enforce(huge);
            }),
            "Content violates ImageConstraint constraint: min_size=None, max_size=400 (pixels), "
            "actual size=8192x8192.");
  try {
    // The same bound with a transform needs the pixels, so it ends in an OSError instead of a
    // violation.
    pixels(std::int64_t{400})->enforce(huge);
    FAIL() << "transformed an image beyond the decodable size";
  } catch (const morv_core::OSError& error) {
    EXPECT_NE(std::string(error.what()).find("8192x8192 is beyond the decodable size"),
              std::string::npos)
        << error.what();
  }
}

TEST(ImageConstraintTest, ExtensionTableNamesTheCodecFormats) {
  // Keys are lowercase with a leading dot.
  const auto& table = cp::registered_image_extensions();
  EXPECT_EQ(table.at(".jpg"), "JPEG");
  EXPECT_EQ(table.at(".png"), "PNG");
  // Looked up with count because at would throw for a missing key. SVG is absent here, in line
  // with its refusal by the decoder.
  EXPECT_EQ(table.count(".svg"), 0u);
}
