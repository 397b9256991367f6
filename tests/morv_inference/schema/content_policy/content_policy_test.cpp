/*
 * Checks how a policy routes content to its lists of text, image and audio constraints, and what
 * it hands back. Strings go to the text list and attachments are routed by MIME prefix, while
 * tuples are handled item by item. Within a list, constraints that raise are run on the original
 * first, then those that transform are chained in list order, each seeing the result of the one
 * before. Content with no matching constraints is returned unchanged, which the tests confirm by
 * comparing pointers.
 */
#include "morv_inference/schema/content_policy/content_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morv_core/logger_manager.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "tests/morv_inference/schema/content_policy/test_media.hpp"
#include "tests/support/error_message.hpp"

namespace cp = morv_inference::schema::content_policy;
namespace schema = morv_inference::schema;
using content_policy_test::attachment;
using content_policy_test::make_png;
using content_policy_test::png_size;
using cp::OnViolation;

namespace {

// The limits are tiny so that ordinary inputs break them: text is cut to 5 characters and a square
// image shrinks to 4x4. The audio list stays unset.
cp::ContentPolicy image_and_text_policy() {
  return cp::ContentPolicy::create({
      .text = cp::ContentPolicy::TextConstraints{cp::TextConstraint::create({.max_size = 5})},
      .image = cp::ContentPolicy::ImageConstraints{cp::ImageConstraint::create(
          {.unit = cp::ImageUnit::kPixels, .max_size = std::int64_t{4}})},
  });
}

}  // namespace

TEST(ContentPolicyTest, NoListsChangeNothing) {
  cp::ContentPolicy policy;
  auto image = attachment(make_png(50, 50), "a.png", "image/png", "png");
  EXPECT_EQ(policy.enforce(image), image);
  EXPECT_EQ(policy.enforce(std::string("a long text")), "a long text");

  // An unknown key is ignored. An empty list enforces nothing, just like an unset one, but the two
  // stay distinct when dumped, as [] and null.
  auto from_json = cp::ContentPolicy::from_json({{"text", morv_core::Json::array()}, {"x", 1}});
  EXPECT_EQ(from_json.enforce(std::string("a long text")), "a long text");
  EXPECT_EQ(from_json.to_json().dump(), R"({"text":[],"image":null,"audio":null})");
}

TEST(ContentPolicyTest, RejectingConstraintsJudgeTheOriginalFirst) {
  // Records each input the transform sees, which shows both whether it ran and on what. It is
  // captured by reference, so it must outlive the policy calls.
  std::vector<std::string> transformed;
  auto truncate =
      cp::TextConstraint::create({.max_size = 3, .transform_func = [&](const std::string& text) {
                                    transformed.push_back(text);
                                    return text.substr(0, 3);
                                  }});
  // Placed after the truncating constraint on purpose, so that list order alone would give the
  // wrong answer.
  auto reject_long =
      cp::TextConstraint::create({.max_size = 6, .on_violation = OnViolation::kRaise});
  auto policy = cp::ContentPolicy::create(
      {.text = cp::ContentPolicy::TextConstraints{truncate, reject_long}});

  EXPECT_EQ(policy.enforce(std::string("abcdef")), "abc");
  // Run in list order, the text would first be cut to "abc" and pass the limit of 6. Judging the
  // original finds 8 characters and raises.
  EXPECT_EQ(morv_test::value_error_of([&] { policy.enforce(std::string("abcdefgh")); }),
            "Content violates TextConstraint constraint: max_size=6 (chars), actual size=8.");
  // One entry shows that the rejected text did not reach the transform.
  EXPECT_EQ(transformed, std::vector<std::string>{"abcdef"});
}

TEST(ContentPolicyTest, TransformingImageConstraintsChainInOrder) {
  auto pixel_cap =
      cp::ImageConstraint::create({.unit = cp::ImageUnit::kPixels, .max_size = std::int64_t{400}});
  std::vector<std::size_t> seen_sizes;
  // No PNG fits in one byte, so this constraint's transform is sure to run after the pixel cap.
  auto byte_cap =
      cp::ImageConstraint::create({.unit = cp::ImageUnit::kBytes,
                                   .max_size = std::int64_t{1},
                                   .transform_func = [&](const schema::AttachmentPtr& item) {
                                     seen_sizes.push_back(png_size(item->data).first);
                                     // The item is shared, so the transform edits a copy. One byte
                                     // meets the limit, and a byte bound is checked again by size
                                     // alone, so "x" need not be an image.
                                     auto copy =
                                         std::make_shared<schema::attachment::Attachment>(*item);
                                     copy->data = "x";
                                     return copy;
                                   }});
  auto policy = cp::ContentPolicy::create(
      {.image = cp::ContentPolicy::ImageConstraints{pixel_cap, byte_cap}});
  auto result = policy.enforce(attachment(make_png(800, 600), "a.png", "image/png", "png"));
  // The width is already 400 when the second transform runs, so it received the resized image and
  // not the 800x600 original.
  EXPECT_EQ(seen_sizes, std::vector<std::size_t>{400});
  EXPECT_EQ(result->data, "x");
}

TEST(ContentPolicyTest, DispatchesAttachmentsByMimePrefix) {
  auto policy = image_and_text_policy();
  // Both attachments hold real PNG data, yet they pass untouched: the declared MIME type decides
  // the list, not the bytes.
  auto video = attachment(make_png(50, 50), "a.mp4", "video/mp4", "mp4");
  auto pdf = attachment(make_png(50, 50), "a.pdf", "application/pdf", "pdf");
  EXPECT_EQ(policy.enforce(video), video);
  EXPECT_EQ(policy.enforce(pdf), pdf);
  auto image = attachment(make_png(50, 50), "a.png", "image/png", "png");
  EXPECT_EQ(png_size(policy.enforce(image)->data), (std::pair<std::uint32_t, std::uint32_t>{4, 4}));

  auto audio_policy = cp::ContentPolicy::create(
      {.audio = cp::ContentPolicy::AudioConstraints{cp::AudioConstraint::create(
           {.unit = cp::AudioUnit::kBytes, .max_size = 3, .on_violation = OnViolation::kRaise})}});
  // These 13 bytes are no real audio, which is enough because a byte limit is judged without
  // decoding.
  auto wav = attachment("RIFF-and-more", "a.wav", "audio/wav", "wav");
  EXPECT_THROW(audio_policy.enforce(wav), morv_core::ValueError);
  EXPECT_EQ(audio_policy.enforce(image), image);
}

TEST(ContentPolicyTest, UrlAndUploadedAttachmentsAreSkippedWithADebugLine) {
  morv_core::LogCapture capture;
  auto policy = image_and_text_policy();
  auto url = std::make_shared<schema::attachment::URLAttachment>();
  url->url = "https://example.com/cat.png";
  // An image type would normally lead to the image list, so the skip has to depend on the kind of
  // attachment.
  url->mime_type = "image/png";
  url->filename = "cat's.png";
  auto uploaded = std::make_shared<schema::attachment::UploadedAttachment>("file-1", "openai");
  uploaded->mime_type = "image/png";

  EXPECT_EQ(policy.enforce(schema::AttachmentPtr(url)), url);
  EXPECT_EQ(policy.enforce(schema::AttachmentPtr(uploaded)), uploaded);
  // A name holding an apostrophe is logged in double quotes, and other names in single quotes. The
  // uploaded attachment was given no name, so its line shows an empty pair.
  EXPECT_TRUE(capture.contains(morv_core::LogLevel::kDebug,
                               "Skipping constraint enforcement for URLAttachment \"cat's.png\"."));
  EXPECT_TRUE(capture.contains(morv_core::LogLevel::kDebug,
                               "Skipping constraint enforcement for UploadedAttachment ''."));
}

TEST(ContentPolicyTest, TuplesKeepTheirShapeAndFailAsAWhole) {
  auto policy = image_and_text_policy();
  // Each item breaks its own limit, so the result shows both kinds of constraint at work with the
  // order and length of the tuple kept.
  schema::EMTuple tuple{std::string("abcdefgh"),
                        attachment(make_png(8, 8), "a.png", "image/png", "png")};
  auto result = std::get<schema::EMTuple>(policy.enforce(schema::EMContent(tuple)));
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(std::get<std::string>(result[0]), "abcde");
  EXPECT_EQ(png_size(std::get<schema::AttachmentPtr>(result[1])->data),
            (std::pair<std::uint32_t, std::uint32_t>{4, 4}));
  EXPECT_TRUE(
      std::get<schema::EMTuple>(policy.enforce(schema::EMContent(schema::EMTuple{}))).empty());

  auto strict = cp::ContentPolicy::create(
      {.text = cp::ContentPolicy::TextConstraints{
           cp::TextConstraint::create({.max_size = 2, .on_violation = OnViolation::kRaise})}});
  // Only the text breaks this policy, but the exception ends the whole call, so no partly
  // processed tuple is returned.
  EXPECT_THROW(strict.enforce(schema::EMContent(tuple)), morv_core::ValueError);
}

TEST(ContentPolicyTest, OtherContentsPassSilently) {
  morv_core::LogCapture capture;
  auto policy = image_and_text_policy();
  schema::ToolCall call;
  call.id = "call-1";
  call.name = "lookup";
  // A tool call has no constraint list and comes back as it was. Unlike a skipped URL attachment,
  // it must leave no debug line.
  const auto result = policy.enforce(schema::MessageContent(call));
  EXPECT_EQ(std::get<schema::ToolCall>(result).id, "call-1");
  EXPECT_EQ(std::get<std::string>(policy.enforce(schema::MessageContent(std::string("abcdefg")))),
            "abcde");
  EXPECT_TRUE(capture.messages(morv_core::LogLevel::kDebug).empty());
}

TEST(ContentPolicyTest, BuildsFromDumps) {
  auto policy = cp::ContentPolicy::from_json(
      {{"image", {{{"unit", "pixels"}, {"max_size", 4}}}}, {"text", nullptr}});
  ASSERT_TRUE(policy.image.has_value());
  // The nested braces build an array with one object in it, not a bare object; the count confirms
  // that reading.
  EXPECT_EQ(policy.image->size(), 1u);
  // A constraint with a unit but no bound is refused while the policy is parsed, not when content
  // first arrives.
  EXPECT_THROW(cp::ContentPolicy::from_json({{"image", {{{"unit", "pixels"}}}}}),
               morv_core::ValueError);
  // Null entries are rejected at creation, so enforcement does not have to deal with them.
  EXPECT_THROW(cp::ContentPolicy::create({.text = cp::ContentPolicy::TextConstraints{nullptr}}),
               morv_core::ValueError);
}
