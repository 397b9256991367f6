/*
 * Checks the JSON form of an MCP call record: a fixed key order, a default for each absent key,
 * and refusal of an `args` or `output` value of the wrong kind.
 */
#include "morv_inference/schema/mcp.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "morv_core/errors.hpp"
#include "morv_inference/schema/activity.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/code_exec_result.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {
namespace {

using morv_core::Json;

TEST(MCPCall, DumpOrderAndValues) {
  // The undeclared key is dropped without an error, so the dump holds defaults alone, with
  // `output` as null.
  MCPCall empty = MCPCall::from_json(Json{{"undeclared", true}});
  EXPECT_EQ(empty.to_json().dump(),
            R"({"id":"","server_name":"","tool_name":"","args":{},"output":null})");
  MCPCall nested = MCPCall::create("m", "s", "t", Json{{"list", {1, {{"deep", 2.5}}}}});
  EXPECT_EQ(MCPCall::from_json(nested.to_json()), nested);
  EXPECT_THROW(MCPCall::create("m", "s", "t", Json::array()), ValidationError);
  EXPECT_THROW(MCPCall::from_json(Json{{"output", 3}}), ValidationError);
}

}  // namespace
}  // namespace morv_inference::schema
