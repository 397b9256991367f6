/*
 * Checks that a stream buffer starts empty, shares no state with other buffers, and validates the
 * kind of each field when loaded from JSON.
 */
#include "morv_inference/schema/stream_buffer.hpp"

#include <gtest/gtest.h>

#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {
namespace {

using morv_core::Json;

TEST(StreamBuffer, StartsEmptyAndOwnsItsContainers) {
  StreamBuffer first;
  StreamBuffer second;
  EXPECT_EQ(first.id, "");
  EXPECT_EQ(first.type, "");
  EXPECT_EQ(first.text, "");
  EXPECT_EQ(first.thinking, "");
  EXPECT_EQ(first.tool_call, Json::object());
  EXPECT_TRUE(first.citations.empty());

  // Fills the containers of one buffer to show that the other stays empty; shared defaults would
  // mix data between buffers.
  first.tool_call["id"] = "call_1";
  first.citations.emplace_back(Json("cited"));
  EXPECT_EQ(second.tool_call, Json::object());
  EXPECT_TRUE(second.citations.empty());
}

TEST(StreamBuffer, TypeConstantsMatchTheirTexts) {
  EXPECT_EQ(StreamBufferType::CITATION, "citation");
  EXPECT_EQ(StreamBufferType::TEXT, "text");
  EXPECT_EQ(StreamBufferType::THINKING, "thinking");
  EXPECT_EQ(StreamBufferType::TOOL_CALL, "tool_call");
}

TEST(StreamBuffer, FromJsonChecksFieldKinds) {
  // The type is free text and need not be one of the constants above. The undeclared key is
  // dropped, so it is missing from the dump.
  StreamBuffer buffer = StreamBuffer::from_json(Json{
      {"type", "anything"}, {"undeclared", 1}, {"citations", Json::array({{{"content", "c"}}})}});
  EXPECT_EQ(buffer.type, "anything");
  ASSERT_EQ(buffer.citations.size(), 1u);
  EXPECT_EQ(buffer.citations[0].content(), "c");
  EXPECT_FALSE(buffer.to_json().contains("undeclared"));
  // Each input has one field of the wrong kind; in the last, the list is valid but its item is
  // plain text, not an object.
  EXPECT_THROW(StreamBuffer::from_json(Json{{"text", 5}}), ValidationError);
  EXPECT_THROW(StreamBuffer::from_json(Json{{"tool_call", "x"}}), ValidationError);
  EXPECT_THROW(StreamBuffer::from_json(Json{{"citations", Json::array({"x"})}}), ValidationError);
}

}  // namespace
}  // namespace morv_inference::schema
