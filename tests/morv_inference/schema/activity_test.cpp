/*
 * Checks that an Activity holds its type as a plain member and takes further fields beside it,
 * handing them back through get and writing them out, after the type, in the order they came.
 */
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
  // A field given as null counts as present: get hands back the null, where the absent name above
  // throws AttributeError.
  EXPECT_TRUE(listing.get("n").is_null());

  // The type must be text; the number 5 is refused, not turned into "5".
  EXPECT_THROW(Activity::from_json(Json{{"type", 5}}), ValidationError);
}

}  // namespace
}  // namespace morv_inference::schema
