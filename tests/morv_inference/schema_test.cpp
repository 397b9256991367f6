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
static_assert(std::is_base_of_v<morv_core::Event, schema::ResponseEvent>);
static_assert(std::is_base_of_v<schema::BlockBasedEvent, schema::ThinkingEvent>);

TEST(SchemaNamespace, RecordsWorkThroughTheNamespace) {
  schema::LMOutput output;
  output.add_text("hi");
  output.token_usage = schema::TokenUsage::from_token_details(1, 1);
  EXPECT_EQ(output.text(), "hi");
  EXPECT_EQ(schema::Message::user("x").role, schema::MessageRole::kUser);
  EXPECT_EQ(morv_core::to_string(schema::AttachmentType::kImage), "image");
  EXPECT_EQ(schema::otel_provider_name(schema::ModelProvider::kBedrock), "aws.bedrock");
}

}  // namespace
