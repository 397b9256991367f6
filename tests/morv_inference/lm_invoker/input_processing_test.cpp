/*
 * Checks what happens to a caller's input before a provider would see it: wrapping plain text,
 * running input transformers, validating, applying the content policy and adding attachment
 * context. Small helpers build the capabilities, an image and the options; a test hands them to
 * ScriptedInvoker::create, calls _process_input and inspects the returned messages and config.
 * Token counting is entered through count_input_tokens instead. The order of the stages is what
 * matters here: transformers come before validation, and the policy comes before the context text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/content_policy/content_policy.hpp"
#include "morv_inference/schema/content_policy/text_constraint.hpp"
#include "scripted_invoker.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
using morv_inference::lm_invoker::LMInvokerOptions;
using morv_inference::schema::AttachmentPtr;
using morv_inference::schema::AttachmentType;
using morv_inference::schema::LMInput;
using morv_inference::schema::Message;
using morv_inference::schema::MessageContent;
using morv_inference::schema::MessageRole;
using morv_inference::schema::attachment::Attachment;
using morv_inference::schema::attachment::ConfigureContextOptions;
using morv_inference::schema::content_policy::ContentPolicy;
using morv_inference::schema::content_policy::OnViolation;
using morv_inference::schema::content_policy::TextConstraint;
using morv_test::Capabilities;
using morv_test::ScriptedInvoker;

Capabilities images() {
  Capabilities capabilities;
  // Images are allowed in assistant messages as well, since the policy test puts the same image
  // into a user and an assistant message.
  capabilities.attachments = {AttachmentType::kImage};
  capabilities.assistant_attachments = true;
  return capabilities;
}

AttachmentPtr image_with_context() {
  auto image = std::make_shared<Attachment>("png-bytes", "cat.png", "image/png", "png");
  // Selecting the filename field is what puts "cat.png" into the context text that the policy test
  // searches for.
  image->configure_context(ConfigureContextOptions{.fields = std::vector<std::string>{"filename"}});
  return image;
}

// The violation mode decides what a long text leads to: with kTransform and a limit of 3,
// "abcdefgh" becomes "abc", while kRaise ends in a ValueError.
LMInvokerOptions truncating_at(std::int64_t characters,
                               OnViolation on_violation = OnViolation::kTransform) {
  TextConstraint::Options text;
  text.max_size = characters;
  text.on_violation = on_violation;
  ContentPolicy::Options policy;
  policy.text = ContentPolicy::TextConstraints{TextConstraint::create(std::move(text))};
  LMInvokerOptions options;
  options.content_policy = std::make_shared<const ContentPolicy>(ContentPolicy::create(policy));
  return options;
}

TEST(InputProcessingTest, ATextBecomesOneUserMessageAndMessagesAreNotCopied) {
  auto invoker = ScriptedInvoker::create("groq/model");
  auto [from_text, config] = invoker->_process_input(LMInput(std::string("hello")), std::nullopt);
  EXPECT_EQ(from_text, std::vector<Message>{Message::user("hello")});
  // A config that was not given comes back as an empty JSON object, not as null.
  EXPECT_EQ(config, Json::object());

  const AttachmentPtr image = std::make_shared<Attachment>("d", "a.png", "image/png", "png");
  auto with_image = ScriptedInvoker::create("groq/model", {}, images());
  const std::vector<Message> given = {Message::user(image)};
  auto [processed, unused] = with_image->_process_input(LMInput(given), std::nullopt);
  ASSERT_EQ(processed.size(), 1u);
  // Comparing raw pointers shows that the attachment object itself is passed through, not an equal
  // copy.
  EXPECT_EQ(std::get<AttachmentPtr>(processed[0].contents[0]).get(), image.get());

  EXPECT_THROW(invoker->_process_input(LMInput(std::vector<Message>{}), std::nullopt),
               morv_core::ValueError);
}

TEST(InputProcessingTest, TheContentPolicyRunsBeforeTheAttachmentContextIsAdded) {
  auto invoker = ScriptedInvoker::create("groq/model", truncating_at(3), images());
  const AttachmentPtr image = image_with_context();
  const std::vector<Message> given = {Message::user({MessageContent("abcdefgh"), image}),
                                      Message::assistant({MessageContent("reply"), image})};
  auto [processed, config] = invoker->_process_input(LMInput(given), std::nullopt);

  // Three contents are the cut text, the image and the context text, which is added behind the
  // image.
  ASSERT_EQ(processed[0].contents.size(), 3u);
  EXPECT_EQ(std::get<std::string>(processed[0].contents[0]), "abc");
  EXPECT_EQ(std::get<AttachmentPtr>(processed[0].contents[1]).get(), image.get());
  const std::string context = std::get<std::string>(processed[0].contents[2]);
  EXPECT_GT(context.size(), 3u) << "context text is never truncated";
  // Had the context been added before the policy ran, the limit of 3 would have cut it and the
  // file name would be lost.
  EXPECT_NE(context.find("cat.png"), std::string::npos);
  // Assistant attachments get no context text.
  ASSERT_EQ(processed[1].contents.size(), 2u);
  EXPECT_EQ(std::get<std::string>(processed[1].contents[0]), "rep");
  EXPECT_EQ(std::get<std::string>(given[0].contents[0]), "abcdefgh")
      << "the caller's messages stay";
}

TEST(InputProcessingTest, ARejectingConstraintStopsTokenCountingBeforeTheProvider) {
  auto invoker = ScriptedInvoker::create("groq/model", truncating_at(3, OnViolation::kRaise));
  EXPECT_THROW(morv_test::run(invoker->count_input_tokens("far too long")), morv_core::ValueError);
  // A count of 0 shows that the policy raised before the preparation step was reached.
  EXPECT_EQ(invoker->prepare_count(), 0);
}

TEST(InputProcessingTest, InputTransformersRunBeforeValidation) {
  LMInvokerOptions options;
  options.input_transformers =
      std::vector<morv_inference::lm_invoker::InputTransformerArg>{std::string("filter_empty")};
  auto invoker = ScriptedInvoker::create("groq/model", options);
  auto [processed, config] = invoker->_process_input(
      LMInput(std::vector<Message>{Message::user({MessageContent("  "), MessageContent("Hi")})}),
      std::nullopt);
  ASSERT_EQ(processed.size(), 1u);
  // filter_empty drops the blank content but keeps the message, because "Hi" is still in it.
  EXPECT_EQ(processed[0].contents, std::vector<MessageContent>{MessageContent("Hi")});
}

}  // namespace
