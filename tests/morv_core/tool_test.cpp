#include "morv_core/tool.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "tests/support/run.hpp"

namespace morv_core {
namespace {

using morv_test::run;
Tool make_adder() {
  return Tool::from_sync(
      "add", "Adds two numbers.",
      Json{{"type", "object"},
           {"properties", {{"a", {{"type", "number"}}}, {"b", {{"type", "number"}}}}},
           {"required", {"a"}},
           {"additionalProperties", false}},
      [](const Json& args) { return Json(args["a"].get<int>() + args.value("b", 0)); });
}

TEST(Tool, InvokesWithNamedArguments) {
  const Tool tool = make_adder();
  EXPECT_EQ(run(tool.invoke(Json{{"a", 2}, {"b", 3}})), 5);
  EXPECT_EQ(tool.to_json()["input_schema"]["required"], Json::array({"a"}));
  EXPECT_TRUE(tool.repr().starts_with(
      "Tool(name='add', description='Adds two numbers.', input_schema={'type': 'object', "))
      << tool.repr();
}

TEST(Tool, RejectsArgumentsAPythonFunctionWouldReject) {
  const Tool tool = make_adder();
  try {
    run(tool.invoke(Json{{"b", 3}}));
    FAIL();
  } catch (const TypeError& error) {
    EXPECT_STREQ(error.what(), "add() missing 1 required argument: 'a'");
  }
  try {
    run(tool.invoke(Json{{"a", 1}, {"c", 3}}));
    FAIL();
  } catch (const TypeError& error) {
    EXPECT_STREQ(error.what(), "add() got an unexpected keyword argument 'c'");
  }
  EXPECT_THROW(Tool("", std::nullopt, Json::object(), nullptr), ValueError);
}

TEST(Tool, FunctionErrorsPropagateUnchanged) {
  const Tool tool("fail", std::nullopt, Json::object(),
                  [](const Json&) -> boost::asio::awaitable<Json> {
                    throw KeyError("inner");
                    co_return Json();
                  });
  EXPECT_THROW(run(tool.invoke(nullptr)), KeyError);
}

}  // namespace
}  // namespace morv_core
