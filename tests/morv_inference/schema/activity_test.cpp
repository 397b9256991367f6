#include "morv_inference/schema/activity.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "morv_core/errors.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/code_exec_result.hpp"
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
  first.output.emplace_back("printed");
  EXPECT_TRUE(second.output.empty());
  EXPECT_EQ(second.repr(), "CodeExecResult(id='', code='', output=[])");
}

TEST(CodeExecResult, KeepsMixedOutputInOrderAndRoundTrips) {
  auto image = std::make_shared<attachment::UploadedAttachment>("img-1", "openai");
  CodeExecResult result =
      CodeExecResult::create("e1", "plot()", {std::string("before"), image, std::string("after")});
  ASSERT_EQ(result.output.size(), 3u);
  EXPECT_EQ(std::get<AttachmentPtr>(result.output[1]).get(), image.get());

  CodeExecResult loaded = CodeExecResult::from_json(result.to_json());
  ASSERT_EQ(loaded.output.size(), 3u);
  EXPECT_EQ(std::get<std::string>(loaded.output[2]), "after");
  EXPECT_NE(std::dynamic_pointer_cast<attachment::UploadedAttachment>(
                std::get<AttachmentPtr>(loaded.output[1])),
            nullptr);
  EXPECT_THROW(CodeExecResult::from_json(Json{{"output", Json::array({1})}}), ValidationError);
  EXPECT_THROW(CodeExecResult::from_json(Json{{"output", "text"}}), ValidationError);
  EXPECT_THROW(CodeExecResult::create("e", "c", {AttachmentPtr{}}), ValidationError);
  EXPECT_FALSE(CodeExecResult::from_json(Json{{"extra", 1}}).to_json().contains("extra"));
}

TEST(MCPCall, DumpOrderAndValues) {
  MCPCall empty = MCPCall::from_json(Json{{"undeclared", true}});
  EXPECT_EQ(empty.to_json().dump(),
            R"({"id":"","server_name":"","tool_name":"","args":{},"output":null})");
  MCPCall nested = MCPCall::create("m", "s", "t", Json{{"list", {1, {{"deep", 2.5}}}}});
  EXPECT_EQ(MCPCall::from_json(nested.to_json()), nested);
  EXPECT_THROW(MCPCall::create("m", "s", "t", Json::array()), ValidationError);
  EXPECT_THROW(MCPCall::from_json(Json{{"output", 3}}), ValidationError);
}

TEST(Activity, KeepsFurtherFieldsInGivenOrder) {
  Activity empty = Activity::create();
  EXPECT_EQ(empty.type, "");
  EXPECT_EQ(empty.to_json().dump(), R"({"type":""})");

  Activity call = Activity::from_json(Json{
      {"type", "mcp_call"}, {"server_name", "docs"}, {"tool_name", "find"}, {"args", {{"q", 1}}}});
  EXPECT_EQ(call.get("server_name"), "docs");
  EXPECT_EQ(call.get("args"), (Json{{"q", 1}}));
  EXPECT_EQ(call.to_json().dump(),
            R"({"type":"mcp_call","server_name":"docs","tool_name":"find","args":{"q":1}})");
  EXPECT_EQ(call.repr(),
            "Activity(type='mcp_call', server_name='docs', tool_name='find', args={'q': 1})");
  EXPECT_THROW(call.get("missing"), morv_core::AttributeError);

  Activity listing = Activity::create(
      ActivityType::kMcpListTools, Json{{"tools", Json::array({{{"name", "a"}}})}, {"n", nullptr}});
  EXPECT_EQ(listing.type, "mcp_list_tools");
  EXPECT_TRUE(listing.get("n").is_null());

  EXPECT_THROW(Activity::from_json(Json{{"type", 5}}), ValidationError);
}

}  // namespace
}  // namespace morv_inference::schema
