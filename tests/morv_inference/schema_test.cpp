/*
 * Checks that the names in the schema namespace refer to the same types as the nested namespaces
 * and morv_core, so values can pass between code using either spelling. The assertions on types
 * stop the build when they fail; the single test then runs functions, records and enum names
 * through the same namespace.
 */
#include "morv_inference/schema.hpp"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

namespace schema = morv_inference::schema;

// The namespace header hands out the very types of the module headers.
static_assert(std::is_same_v<schema::Attachment, schema::attachment::Attachment>);
static_assert(std::is_same_v<schema::URLAttachment, schema::attachment::URLAttachment>);
static_assert(std::is_same_v<schema::UploadedAttachment, schema::attachment::UploadedAttachment>);
static_assert(std::is_same_v<schema::ContextPlacement, schema::attachment::ContextPlacement>);
static_assert(std::is_same_v<schema::ContextConfig, morv_core::ContextConfig>);
// The two event checks are about inheritance, not aliases, so they ask for a base class instead of
// the same type.
static_assert(std::is_base_of_v<morv_core::Event, schema::ResponseEvent>);
static_assert(std::is_base_of_v<schema::BlockBasedEvent, schema::ThinkingEvent>);
static_assert(std::is_same_v<schema::ContentPolicy, schema::content_policy::ContentPolicy>);
static_assert(std::is_same_v<schema::TextConstraint, schema::content_policy::TextConstraint>);
static_assert(std::is_same_v<schema::ImageConstraint, schema::content_policy::ImageConstraint>);
static_assert(std::is_same_v<schema::AudioConstraint, schema::content_policy::AudioConstraint>);
static_assert(std::is_same_v<schema::TextUnit, schema::content_policy::TextUnit>);
static_assert(std::is_same_v<schema::ImageUnit, schema::content_policy::ImageUnit>);
static_assert(std::is_same_v<schema::AudioUnit, schema::content_policy::AudioUnit>);
static_assert(std::is_same_v<schema::OnViolation, schema::content_policy::OnViolation>);

TEST(SchemaNamespace, RecordsWorkThroughTheNamespace) {
  schema::LMOutput output;
  output.add_text("hi");
  output.token_usage = schema::TokenUsage::from_token_details(1, 1);
  EXPECT_EQ(output.text(), "hi");
  EXPECT_EQ(schema::Message::user("x").role, schema::MessageRole::kUser);
  EXPECT_EQ(morv_core::to_string(schema::AttachmentType::kImage), "image");
  // The lookup takes the enum value here, not the provider string.
  EXPECT_EQ(schema::otel_provider_name(schema::ModelProvider::kBedrock), "aws.bedrock");
  // With only max_size set, text over the limit is cut, not refused: "abc" against a limit of 2
  // leaves "ab".
  auto cap = schema::TextConstraint::create({.max_size = 2});
  EXPECT_EQ(cap->enforce("abc"), "ab");
  EXPECT_EQ(morv_core::to_string(schema::OnViolation::kRaise), "raise");
}

}  // namespace
