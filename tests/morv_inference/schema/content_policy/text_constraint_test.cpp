/*
 * Follows text size constraints from creation through enforcement to their JSON forms, with short
 * checks of LazyLoad and of the helpers that print sizes and compare bounds. The enforcement tests
 * build a constraint with text(), call enforce and compare the returned string or the message
 * caught by value_error_of. Where logging matters, a LogCapture is created before the enforce call
 * it observes. Sizes are counted in code points, not bytes.
 */
#include "morv_inference/schema/content_policy/text_constraint.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "morv_core/logger_manager.hpp"
#include "morv_inference/schema/content_policy/audio_constraint.hpp"
#include "morv_inference/schema/content_policy/image_constraint.hpp"
#include "tests/support/error_message.hpp"

namespace cp = morv_inference::schema::content_policy;
using morv_inference::schema::TruncateSide;

namespace {

// Lets a test name just the options it needs. Bounds are checked during creation, so text({})
// throws before any enforce call.
std::shared_ptr<cp::TextConstraint> text(cp::TextConstraint::Options options) {
  return cp::TextConstraint::create(std::move(options));
}

}  // namespace

TEST(TextConstraintTest, TruncatesCodePointsFromEitherSide) {
  struct Case {
    std::optional<TruncateSide> side;
    std::string expected;
  };
  // With no side given as nullopt, the text is cut like kRight: the first five characters stay.
  for (const auto& [side, expected] : std::vector<Case>{{TruncateSide::kRight, "abcde"},
                                                        {TruncateSide::kLeft, "defgh"},
                                                        {std::nullopt, "abcde"}}) {
    EXPECT_EQ(text({.max_size = 5, .truncate_side = side})->enforce("abcdefgh"), expected);
  }
  // Six characters of three bytes each: measured as 6, cut to four characters.
  const std::string wide = "\u4e00\u4e01\u4e02\u4e03\u4e04\u4e05";
  // substr counts bytes, so four characters of three bytes each are 12.
  EXPECT_EQ(text({.max_size = 4})->enforce(wide), wide.substr(0, 12));
  // With kRaise nothing is cut, and the message reports 6 characters rather than 18 bytes.
  EXPECT_EQ(morv_test::value_error_of([&] {
              text({.max_size = 4, .on_violation = cp::OnViolation::kRaise})->enforce(wide);
            }),
            "Content violates TextConstraint constraint: max_size=4 (chars), actual size=6.");
  // A character outside the BMP and a combining mark count once each.
  EXPECT_EQ(text({.max_size = 2})->enforce("\U0001F600e\u0301x"), "\U0001F600e");
}

TEST(TextConstraintTest, SizeOnABoundPassesUntouchedAndUnlogged) {
  morv_core::LogCapture capture;
  EXPECT_EQ(text({.max_size = 5})->enforce("abcde"), "abcde");
  // Both bounds are inclusive, so equal bounds accept exactly one length.
  EXPECT_EQ(text({.max_size = 5, .min_size = 5})->enforce("abcde"), "abcde");
  // No message at info level shows that the transform step was not entered.
  EXPECT_TRUE(capture.messages(morv_core::LogLevel::kInfo).empty());
}

TEST(TextConstraintTest, TransformIsLoggedAndReChecked) {
  morv_core::LogCapture capture;
  EXPECT_EQ(text({.max_size = 3})->enforce("abcdef"), "abc");
  // The log line carries the size before the cut, and an unset bound prints as None.
  EXPECT_TRUE(capture.contains(morv_core::LogLevel::kInfo,
                               "Content size 6 violates TextConstraint constraint (max_size=3, "
                               "min_size=None, unit=chars); transforming."));

  // The built-in transform only shortens: an empty text stays below the minimum.
  EXPECT_EQ(morv_test::value_error_of([] { text({.min_size = 1})->enforce(""); }),
            "Size is now 0 (chars), still outside [min_size=1, max_size=None].");
  // The same empty text under kRaise fails before any transform, so the message names the broken
  // bound instead of the size left afterwards.
  EXPECT_EQ(morv_test::value_error_of([] {
              text({.min_size = 1, .on_violation = cp::OnViolation::kRaise})->enforce("");
            }),
            "Content violates TextConstraint constraint: min_size=1 (chars), actual size=0.");
}

TEST(TextConstraintTest, CallersTransformGetsTheItemAndIsReChecked) {
  std::vector<std::string> seen;
  auto padding = text({.min_size = 4, .transform_func = [&](const std::string& item) {
                         seen.push_back(item);
                         return item + "....";
                       }});
  // Two characters are below the minimum of 4; the four added dots make 6, and with no maximum the
  // new check passes.
  EXPECT_EQ(padding->enforce("ab"), "ab....");
  // The function ran once, on the original text.
  EXPECT_EQ(seen, std::vector<std::string>{"ab"});

  // Opened after the padding case, so that its log line is not counted below.
  morv_core::LogCapture capture;
  auto useless =
      text({.max_size = 2, .transform_func = [](const std::string& item) { return item; }});
  // The function returns its input, so the second check still finds 4 characters against a maximum
  // of 2 and throws.
  EXPECT_EQ(morv_test::value_error_of([&] { useless->enforce("abcd"); }),
            "Size is now 4 (chars), still outside [min_size=None, max_size=2].");
  // A single log line shows that a failed transform is not tried again.
  EXPECT_EQ(capture.count(morv_core::LogLevel::kInfo, "transforming."), 1u);
}

TEST(TextConstraintTest, BoundsAreValidated) {
  EXPECT_EQ(morv_test::value_error_of([] { text({}); }),
            "At least one of `max_size` or `min_size` must be set.");
  EXPECT_EQ(morv_test::value_error_of([] { text({.max_size = 5, .min_size = 10}); }),
            "min_size (10) cannot be greater than max_size (5).");
  // A maximum of zero is refused, while a minimum of 1 on its own is enough.
  EXPECT_THROW(text({.max_size = 0}), morv_core::ValueError);
  EXPECT_NO_THROW(text({.min_size = 1}));
  EXPECT_NO_THROW(text({.max_size = 7, .min_size = 7}));
}

TEST(TextConstraintTest, JsonFormsOfTheRecord) {
  // The unknown key "extra" is ignored rather than refused.
  auto constraint = cp::TextConstraint::from_json(
      {{"max_size", 5}, {"on_violation", "raise"}, {"unit", "chars"}, {"extra", true}});
  EXPECT_EQ(constraint->on_violation, cp::OnViolation::kRaise);
  EXPECT_EQ(constraint->unit, cp::TextUnit::kChars);
  // The unset minimum is dumped as null, and the omitted side appears with its default, RIGHT.
  EXPECT_EQ(constraint->to_json().dump(),
            R"({"max_size":5,"min_size":null,"on_violation":"raise","unit":"chars",)"
            R"("truncate_side":"RIGHT"})");
  // An explicit null is kept as no side, unlike a missing key, which takes the default.
  EXPECT_EQ(
      cp::TextConstraint::from_json({{"max_size", 5}, {"truncate_side", nullptr}})->truncate_side,
      std::nullopt);
  // Each record has one bad value: an unknown unit, a side in lower case, an unknown action, and a
  // number given as text, which is not converted.
  for (const morv_core::Json& bad : {morv_core::Json{{"max_size", 5}, {"unit", "words"}},
                                     morv_core::Json{{"max_size", 5}, {"truncate_side", "right"}},
                                     morv_core::Json{{"max_size", 5}, {"on_violation", "ignore"}},
                                     morv_core::Json{{"max_size", "5"}}}) {
    EXPECT_THROW(cp::TextConstraint::from_json(bad), morv_core::ValueError) << bad.dump();
  }
  // A caller's transform never reaches the dump.
  auto with_func = text({.max_size = 2, .transform_func = [](const std::string& s) { return s; }});
  // A function has no JSON form, so the key is left out entirely instead of being dumped as null.
  EXPECT_FALSE(with_func->to_json().contains("transform_func"));
}

TEST(TextConstraintTest, JsonSchemasHaveNoTransformFunction) {
  const auto text_schema = cp::TextConstraint::json_schema();
  EXPECT_EQ(text_schema["title"], "TextConstraint");
  EXPECT_EQ(text_schema["properties"]["unit"]["enum"], morv_core::Json::array({"chars"}));
  EXPECT_EQ(text_schema["properties"]["on_violation"]["default"], "transform");
  for (const auto& schema :
       {text_schema, cp::ImageConstraint::json_schema(), cp::AudioConstraint::json_schema()}) {
    EXPECT_FALSE(schema["properties"].contains("transform_func")) << schema.dump();
    EXPECT_TRUE(schema["properties"].contains("max_size")) << schema.dump();
  }
  // Only the unit is required for images; max_size is listed as a property but may be omitted.
  EXPECT_EQ(cp::ImageConstraint::json_schema()["required"], morv_core::Json::array({"unit"}));
}

TEST(LazyLoadTest, LoadsOnceAndRetriesAfterAFailure) {
  int calls = 0;
  cp::LazyLoad loaded([&]() -> std::any {
    // Only the first call throws, so the second get must run the loader again to succeed.
    if (++calls == 1)
      throw std::runtime_error("first load fails");
    return 42;
  });
  EXPECT_THROW(loaded.get(), std::runtime_error);
  EXPECT_FALSE(loaded.is_loaded());
  EXPECT_EQ(std::any_cast<int>(loaded.get()), 42);
  EXPECT_EQ(std::any_cast<int>(loaded.get()), 42);
  // Three gets made two loader calls: one failed, one stored 42, and the third get reused it.
  EXPECT_EQ(calls, 2);
}

TEST(ConstraintTextTest, SizesPrintInTheirDefaultForm) {
  // Integers print without a fraction, while a whole double keeps its ".0".
  EXPECT_EQ(cp::size_text(std::int64_t{1500}), "1500");
  EXPECT_EQ(cp::size_text(61.0), "61.0");
  EXPECT_EQ(cp::size_text(12.345), "12.345");
  // The axis name is placed after each bound's name in the message.
  EXPECT_EQ(morv_test::value_error_of([] { cp::validate_axis_bounds(800, 600, "width"); }),
            "min_size width (800) cannot be greater than max_size width (600).");
}
