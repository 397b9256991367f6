/*
 * Checks the result of a code run, whose output is an ordered list mixing text and attachments.
 * Results are built directly or from JSON, and a round trip must keep the order and the concrete
 * attachment type. Every field has a default, so an empty result is valid.
 */
#include "morv_inference/schema/code_exec_result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "morv_core/errors.hpp"
#include "morv_inference/schema/activity.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/mcp.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {
namespace {

using morv_core::Json;

TEST(CodeExecResult, DefaultsAndOwnOutputList) {
  CodeExecResult first = CodeExecResult::create();
  CodeExecResult second = CodeExecResult::create();
  EXPECT_EQ(first.id, "");
  EXPECT_EQ(first.code, "");
  // Appending to one result must leave the other empty, which fails if the default list is shared.
  first.output.emplace_back("printed");
  EXPECT_TRUE(second.output.empty());
  EXPECT_EQ(second.repr(), "CodeExecResult(id='', code='', output=[])");
}

TEST(CodeExecResult, KeepsMixedOutputInOrderAndRoundTrips) {
  auto image = std::make_shared<attachment::UploadedAttachment>("img-1", "openai");
  CodeExecResult result =
      CodeExecResult::create("e1", "plot()", {std::string("before"), image, std::string("after")});
  ASSERT_EQ(result.output.size(), 3u);
  // The result holds the same object as the caller, not a copy, so a change through either pointer
  // is seen by both.
  EXPECT_EQ(std::get<AttachmentPtr>(result.output[1]).get(), image.get());

  CodeExecResult loaded = CodeExecResult::from_json(result.to_json());
  ASSERT_EQ(loaded.output.size(), 3u);
  EXPECT_EQ(std::get<std::string>(loaded.output[2]), "after");
  // Loading creates a new attachment, so the cast checks its class instead of its address. Losing
  // the concrete type in the dump would make this null.
  EXPECT_NE(std::dynamic_pointer_cast<attachment::UploadedAttachment>(
                std::get<AttachmentPtr>(loaded.output[1])),
            nullptr);
  // Rejected in turn are a list item that is neither text nor an attachment, bare text in place of
  // the list, and a null attachment pointer. An unknown key is dropped without an error.
  EXPECT_THROW(CodeExecResult::from_json(Json{{"output", Json::array({1})}}), ValidationError);
  EXPECT_THROW(CodeExecResult::from_json(Json{{"output", "text"}}), ValidationError);
  EXPECT_THROW(CodeExecResult::create("e", "c", {AttachmentPtr{}}), ValidationError);
  EXPECT_FALSE(CodeExecResult::from_json(Json{{"extra", 1}}).to_json().contains("extra"));
}

}  // namespace
}  // namespace morv_inference::schema
